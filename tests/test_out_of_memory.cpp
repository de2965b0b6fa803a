// Restorations that run out of address space: each export is called in a
// child process whose address space limit leaves room for a growing part of
// what the call needs, until it is enough, so that each of its allocations,
// small or large, is in turn the one that fails. Every call short of it must
// fail with the status and message of a failed allocation, leave the output
// as it was (whole-image passes fail before the solver writes) and release
// every block it took.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "restore_fixtures.h"
#include "sanitizer.h"

namespace {

using kest_test::Arguments;
using kest_test::entries;
using kest_test::Entry;
using kest_test::testImage;

constexpr float kSentinel = -7.0f;

// Bytes of the process's address space, read without allocating.
size_t addressSpace() {
    char text[64] = {};
    const int fd = open("/proc/self/statm", O_RDONLY);
    if (fd < 0) return 0;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    return std::strtoul(text, nullptr, 10) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Bytes the allocator has handed out and not had back. Exact while the
// thread cache is off (it would count cached blocks as in use).
size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void limitAddressSpace(rlim_t bytes) {
    rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = std::min(bytes, limit.rlim_max);
    setrlimit(RLIMIT_AS, &limit);
}

// Every block from now on is mapped on its own, after the free space the
// heap has is used up, and unmapped when freed: the address space follows
// what the library holds, and any of its allocations, large or small, can
// meet the limit.
void mapEveryBlock() {
    mallopt(M_MMAP_THRESHOLD, 0);
    static void* plugs[1 << 16];
    for (void*& plug : plugs) {
        if (mallinfo2().fordblks < 64) break;
        plug = std::malloc(16);
    }
}

// Runs `e` with limits of the present address space plus 64 KB, then a
// third more each time, until it succeeds; exits 0 when every call was as
// expected, else 1 with the differences on standard error.
[[noreturn]] void sweepAddressSpace(const Entry& e, bool tiles) {
    const int w = 32, h = 32;
    std::vector<float> in = testImage(w, h), out(in.size());
    Arguments a;
    a.in = in.data();
    a.out = out.data();
    a.width = w;
    a.height = h;
    a.maxIter = 2;
    a.blockWidth = tiles ? w : 0;
    a.blockHeight = tiles ? h : 0;
    const int expectedStatus = e.tiled ? KEST_ERROR_OUT_OF_MEMORY : KEST_ERROR_GENERIC;
    const char* expectedErr =
        e.tiled ? "Could not allocate memory.\n" : "Exception: std::bad_alloc\n";

    std::string failures;
    mapEveryBlock();
    // The library's console goes elsewhere: standard output away, standard
    // error into a file read after each call.
    const int report = dup(2);
    FILE* errFile = std::tmpfile();
    const int null = open("/dev/null", O_WRONLY);
    if (report < 0 || !errFile || null < 0) _exit(2);
    dup2(null, 1);
    dup2(fileno(errFile), 2);

    // Runs the call under a limit of the present address space plus margin;
    // returns the heap bytes it did not give back.
    auto limitedCall = [&](size_t margin, int& status) {
        std::fill(out.begin(), out.end(), kSentinel);
        if (ftruncate(fileno(errFile), 0) != 0 || lseek(fileno(errFile), 0, SEEK_SET) != 0)
            _exit(2);
        const size_t before = heapInUse();
        limitAddressSpace(addressSpace() + margin);
        status = e.call(a);
        limitAddressSpace(RLIM_INFINITY);
        return static_cast<ssize_t>(heapInUse() - before);
    };

    int outOfMemory = 0;
    bool sawInputCopy = false, pastInputCopy = false;
    bool succeeded = false;
    if (e.call(a) != KEST_OK) failures += "the call fails without a limit\n";
    // Page by page up to 64 KB, where the small blocks fail, then a third
    // more each time.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t margin = 0; !succeeded && margin < (size_t(1) << 30);
         margin += margin < 64 * 1024 ? page : margin / 3) {
        int status;
        ssize_t kept = limitedCall(margin, status);
        char err[256] = {};
        if (pread(fileno(errFile), err, sizeof err - 1, 0) < 0) _exit(2);
        const bool untouched =
            std::all_of(out.begin(), out.end(), [](float v) { return v == kSentinel; });
        // A library may set up a buffer at its first failure (the image
        // library does, for its messages): memory kept once is kept again
        // if it is a leak.
        if (kept != 0) {
            int again;
            kept = limitedCall(margin, again);
            if (again != status) kept = -1;
        }

        succeeded = status == KEST_OK;
        outOfMemory += !succeeded;
        // The phase driver copies its input before either pass's handlers
        // take over: that allocation's failure leaves the driver, for the
        // limits between those that stop an earlier block and those that
        // let the copy be made.
        const bool inputCopy = status == KEST_ERROR_ACCESS_VIOLATION && !err[0] &&
                               e.modality == kest_test::Modality::Phase && e.tiled &&
                               !pastInputCopy;
        sawInputCopy = sawInputCopy || inputCopy;
        pastInputCopy = sawInputCopy && !inputCopy;
        char line[512];
        if (!succeeded && !inputCopy &&
            (status != expectedStatus || std::strcmp(err, expectedErr) != 0)) {
            std::snprintf(line, sizeof line, "margin %zu: status %d, error text '%s'\n", margin,
                          status, err);
            failures += line;
        }
        if (succeeded && err[0]) failures += "text on standard error after success\n";
        if (!succeeded && !tiles && !untouched) {
            std::snprintf(line, sizeof line, "margin %zu: output written\n", margin);
            failures += line;
        }
        if (kept != 0) {
            std::snprintf(line, sizeof line, "margin %zu: status %d, %zd bytes not released\n",
                          margin, status, kept);
            failures += line;
        }
    }
    if (!succeeded) failures += "no limit was enough\n";
    if (outOfMemory < 5) failures += "fewer than five calls ran out of memory\n";

    dup2(report, 2);
    std::fputs(failures.c_str(), stderr);
    std::fflush(stderr);
    _exit(failures.empty() ? 0 : 1);
}

struct Sweep {
    const char* entry;
    bool tiles;
};

void PrintTo(const Sweep& s, std::ostream* os) {
    *os << s.entry << (s.tiles ? " with one tile" : "");
}

class OutOfMemoryDeathTest : public testing::TestWithParam<Sweep> {};

TEST_P(OutOfMemoryDeathTest, EveryFailedAllocationIsReportedAndReleased) {
#if defined(KEST_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address space limit";
#endif
    // Under an emulator the child can't re-run this program, and an address
    // space limit would bind the emulator rather than the test.
    if (std::getenv("KEST_TEST_EMULATOR")) GTEST_SKIP() << "not under an emulator";
    // The child is this program run anew, with the allocator's thread cache
    // off so that heapInUse is exact.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0", 1);
    EXPECT_EXIT(sweepAddressSpace(kest_test::entry(GetParam().entry), GetParam().tiles),
                ::testing::ExitedWithCode(0), "^$");
    unsetenv("GLIBC_TUNABLES");
}

std::vector<Sweep> sweeps() {
    std::vector<Sweep> all;
    for (const Entry& e : entries()) {
        all.push_back({e.name, false});
        if (e.tiled) all.push_back({e.name, true});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Exports, OutOfMemoryDeathTest, testing::ValuesIn(sweeps()),
                         [](const testing::TestParamInfo<Sweep>& info) {
                             return std::string(info.param.entry) +
                                    (info.param.tiles ? "WithOneTile" : "");
                         });

}  // namespace
