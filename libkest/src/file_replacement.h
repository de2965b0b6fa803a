// Writing a file so that a failed write loses nothing: where the target is a
// regular file (or is to become one) in a folder that can be written, the
// data go to a new file beside it, which is renamed over the target once it
// is complete. Anything else (a FIFO, a device, a folder, a target that
// cannot be written, a folder that cannot take a new file) is written
// directly, as opening the path would. The program and the library's PSF
// writers share this; only the program removes a pending new file when a
// signal ends the process.
#ifndef KEST_FILE_REPLACEMENT_H
#define KEST_FILE_REPLACEMENT_H

#include <cstddef>
#include <string>

namespace kest {

class FileReplacement {
   public:
    // Decides how `path` is written and, for a replacement, creates the new
    // (empty) file. Symbolic links are followed: the file they lead to is
    // replaced, or created when it does not exist, and the links stay.
    explicit FileReplacement(const std::string& path);
    // Removes the new file unless commit() has put it in place.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // The name to write: the new file, or `path` itself for a direct write.
    const std::string& name() const { return temporary_.empty() ? path_ : temporary_; }
    // 0, or the errno of a new file that could not be created.
    int error() const { return error_; }
    // Gives the new file the permission bits of the file it replaces and
    // renames it over the target; 0, or the errno of the failure (the new
    // file is then removed and the target left as it was). Nothing to do
    // for a direct write.
    int commit();

   private:
    std::string path_, target_, temporary_;
    int mode_ = -1;  // permission bits of the file replaced; -1: none
    int error_ = 0;
};

// 0 when `path` could be opened for writing (an existing file or device the
// user may write, or a new file in a folder the user may write), else the
// errno that opening it would meet. Nothing is created.
int writeAccess(const std::string& path);

// `path`'s file name with "~" and `tag` put before its extension (the text
// after the last '.'), shortened from the end of the stem (then of the
// extension) so that the file name keeps within `nameMax` bytes; the folder
// part stays as it is.
std::string temporaryName(const std::string& path, const std::string& tag, std::size_t nameMax);

// From now on SIGINT, SIGTERM and SIGHUP (where not ignored) remove the new
// file of a replacement under way before they end the process as they
// would have. For a single-threaded program.
void removePendingFileOnSignals();

}  // namespace kest

#endif
