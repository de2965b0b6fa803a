// Writing a file so that a failed write loses nothing. The caller encodes
// the whole content first and hands it over in one piece. Where the target
// is a regular file (or is to become one) in a folder that can be written,
// the content goes to a new file beside it, which is renamed over the target
// once it is complete. Anything else (a FIFO, a device, a folder, a target
// that cannot be written, a folder that cannot take a new file) is written
// directly, as opening the path would; a regular file written so has room
// for the whole content reserved before its first byte changes. The program
// and the library's PSF writers share this; only the program removes a
// pending new file when a signal ends the process.
#ifndef KEST_FILE_REPLACEMENT_H
#define KEST_FILE_REPLACEMENT_H

#include <cstddef>
#include <string>

namespace kest {

class FileReplacement {
   public:
    // Decides how `path` is written and opens it: creates the new (empty)
    // file of a replacement, or opens the target itself. Symbolic links are
    // followed: the file they lead to is replaced, or created when it does
    // not exist, and the links stay.
    explicit FileReplacement(const std::string& path);
    // Removes the new file unless commit() has put it in place.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Whether the content goes to a new file that replaces the target.
    bool replaces() const { return !temporary_.empty(); }
    // 0, or the errno of the open (or the creation of the new file) that
    // failed.
    int error() const { return error_; }
    // Writes `size` bytes, the file's whole content; 0, or the errno of the
    // failure. A regular file written in place keeps its old content when
    // the room for the new cannot be had (a full disk, the file size limit).
    int write(const void* bytes, std::size_t size);
    // Gives the new file the permission bits, and where the process may set
    // them the owner and group, of the file it replaces and renames it over
    // the target; for a direct write, closes the target. 0, or the errno of
    // the failure (a new file is then removed and the target left as it was).
    int commit();

   private:
    std::string path_, target_, temporary_;
    int fd_ = -1;
    int mode_ = -1;  // permission bits of the file replaced; -1: none
    long owner_ = -1, group_ = -1;
    int error_ = 0;
};

// Writes all `size` bytes to the open descriptor `fd`, as far as it takes
// them; 0, or the errno of the write that failed.
int writeAll(int fd, const void* bytes, std::size_t size);

// 0 when `path` could be written through a FileReplacement (an existing file
// or device the user may write, or a new file in a folder the user may
// write, whose new file beside it has a name within the file system's name
// and path limits), else the errno that the attempt would meet. Nothing is
// created.
int writeAccess(const std::string& path);

// `path`'s file name with "~" and `tag` put before its extension (the text
// after the last '.'), shortened from the end of the stem (then of the
// extension) so that the file name keeps within `nameMax` bytes; the folder
// part stays as it is.
std::string temporaryName(const std::string& path, const std::string& tag, std::size_t nameMax);

// From now on every signal that can be caught and whose action is still the
// default one that ends the process removes the new file of a replacement
// under way, then ends the process as it would have. Signals ignored at
// this point stay ignored. For a single-threaded program.
void removePendingFileOnSignals();

}  // namespace kest

#endif
