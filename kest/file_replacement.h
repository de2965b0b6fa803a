// Writing a result so that a failed write neither leaves a partial file
// behind nor destroys the file it was to replace: the data go to a new file
// beside the target, which is renamed over the target once it is complete.
#ifndef KEST_FILE_REPLACEMENT_H
#define KEST_FILE_REPLACEMENT_H

#include <functional>
#include <string>

namespace kest {

// Calls `write` with the name of a file that does not exist yet, in the
// folder of `path` and named like it but with "~" and a random tag before
// the extension (so a writer that picks the format by the extension picks
// the same one), then renames that file over `path`. The new file takes the
// permissions of the file it replaces. When `write` throws, or the rename
// fails (std::runtime_error), the new file is removed and `path` stays as it
// was. A symbolic link keeps pointing to the file that is replaced; a `path`
// that is a folder is handed to `write` unchanged, to fail there.
void replaceFile(const std::string& path, const std::function<void(const std::string&)>& write);

// `path` with "~" and `tag` put before the extension of its file name: the
// text after the last '.' that no '/' or '\' follows, or the end.
std::string siblingName(const std::string& path, const std::string& tag);

}  // namespace kest

#endif
