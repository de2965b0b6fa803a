/*
 * Records where each result of a run went and answers which input, if any, already has its result
 * at a given path. Both methods identify a file the same way: by device and inode when stat
 * succeeds, otherwise by the normalised path, so that a match found by inputAt follows links and
 * other spellings of one existing file.
 */
#include "written_files.h"

#include <sys/stat.h>

#include <filesystem>

#include "image_io.h"

namespace kest {

namespace {

// Absolute, with "." and ".." and the links of the part that exists resolved.
std::string normalPath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // Without an absolute form, the given path is only tidied lexically, relative as it came.
    if (ec) return std::filesystem::path(path).lexically_normal().string();
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
    // When resolving fails, the absolute path is still stripped of "." and "..".
    return (ec ? absolute.lexically_normal() : resolved).string();
}

}  // namespace

void WrittenFiles::add(const std::string& path, const std::string& infile) {
    if (isStandardOutput(path)) return;
    struct stat st {};
    const bool identified = stat(path.c_str(), &st) == 0;
    if (identified && !S_ISREG(st.st_mode)) return;
    files_.push_back({identified, st.st_dev, st.st_ino, normalPath(path), infile});
}

const std::string* WrittenFiles::inputAt(const std::string& path) const {
    if (isStandardOutput(path)) return nullptr;
    struct stat st {};
    const bool identified = stat(path.c_str(), &st) == 0;
    // The normalised path is only worked out when stat fails, since an identified file is matched
    // by device and inode alone.
    const std::string normal = identified ? std::string() : normalPath(path);
    for (const Written& file : files_) {
        const bool same = identified
                              ? file.identified && file.dev == st.st_dev && file.ino == st.st_ino
                              : file.normalPath == normal;
        if (same) return &file.infile;
    }
    return nullptr;
}

}  // namespace kest
