// The files that a run has written its results to, so that no result of
// the run replaces another (two inputs of one stem, or one -o path given
// twice).
#ifndef KEST_WRITTEN_FILES_H
#define KEST_WRITTEN_FILES_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace kest {

class WrittenFiles {
   public:
    // Records that the result of `infile` is in `path`. Standard output and
    // what is not a regular file (a FIFO, a device) are not recorded: they
    // carry each result in turn, and none replaces another.
    void add(const std::string& path, const std::string& infile);

    // The input whose result of this run `path` names, as the same file
    // (after links) or, where it cannot be looked at, by its normalised
    // path; null when none.
    const std::string* inputAt(const std::string& path) const;

   private:
    struct Written {
        bool identified;  // dev and ino are the file's
        dev_t dev;
        ino_t ino;
        std::string normalPath;
        std::string infile;
    };
    std::vector<Written> files_;
};

}  // namespace kest

#endif
