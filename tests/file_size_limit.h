// A full disk for the tests: a file size limit.
#ifndef KEST_TESTS_FILE_SIZE_LIMIT_H
#define KEST_TESTS_FILE_SIZE_LIMIT_H

#include <sys/resource.h>

#include <csignal>

namespace kest_test {

// While it lives, limits the size of the files that this process and the
// programs it starts may write; a write beyond it fails (SIGXFSZ is
// ignored) instead of ending them. Without `ignoreSignal` the signal keeps
// its default, which ends a program that does not ignore it itself.
class FileSizeLimit {
   public:
    explicit FileSizeLimit(rlim_t bytes, bool ignoreSignal = true) {
        getrlimit(RLIMIT_FSIZE, &saved);
        previous = std::signal(SIGXFSZ, ignoreSignal ? SIG_IGN : SIG_DFL);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

   private:
    rlimit saved{};
    void (*previous)(int) = nullptr;
};

}  // namespace kest_test

#endif
