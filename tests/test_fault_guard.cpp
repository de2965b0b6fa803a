// The fault guard: statuses, exceptions, processor faults, nesting, threads
// and what it leaves of the process's signal setup and floating-point
// control.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "fault_guard.h"
#include "libkest.h"

namespace {

using kest::runGuarded;

// The sanitizers would report these faults themselves instead of letting
// them happen.
#define KEST_UNSANITIZED __attribute__((noinline, no_sanitize("address", "undefined")))

KEST_UNSANITIZED int readNull() {
    volatile int* volatile p = nullptr;
    return *p;
}

KEST_UNSANITIZED int divideByZero() {
    volatile int numerator = 7, zero = 0;
    return numerator / zero;
}

int trap() { __builtin_trap(); }

// Reading a mapped page that lies beyond the end of its file.
int readPastFileEnd() {
    FILE* file = std::tmpfile();
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(file), 0);
    const int value = *static_cast<volatile const char*>(page);
    munmap(page, 4096);
    std::fclose(file);
    return value;
}

KEST_UNSANITIZED int overflowStack(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth == 0) return frame[0];
    return overflowStack(depth - 1) + frame[0];
}

int overflowStackFully() { return overflowStack(1 << 30); }

struct Fault {
    const char* name;
    int (*raise)();
};

const Fault kFaults[] = {
    {"SIGSEGV, null pointer", readNull},
    {"SIGFPE, integer division by zero", divideByZero},
    {"SIGILL, trap instruction", trap},
    {"SIGBUS, page past the end of a file", readPastFileEnd},
    {"SIGSEGV, stack overflow", overflowStackFully},
};

TEST(FaultGuard, ReturnsTheBodysStatus) {
    for (int status : {0, 3, 42}) EXPECT_EQ(runGuarded([&] { return status; }), status);
}

TEST(FaultGuard, AnyExceptionGivesFive) {
    struct NotStandard {};
    EXPECT_EQ(runGuarded([]() -> int { throw std::runtime_error("boom"); }),
              KEST_ERROR_ACCESS_VIOLATION);
    EXPECT_EQ(runGuarded([]() -> int { throw 7; }), KEST_ERROR_ACCESS_VIOLATION);
    EXPECT_EQ(runGuarded([]() -> int { throw NotStandard(); }), KEST_ERROR_ACCESS_VIOLATION);
}

TEST(FaultGuard, ProcessorFaultsGiveFiveAndTheProcessGoesOn) {
    for (const Fault& fault : kFaults) {
        // Twice: the first fault must leave the guard working.
        for (int round = 0; round < 2; ++round)
            EXPECT_EQ(runGuarded(fault.raise), KEST_ERROR_ACCESS_VIOLATION) << fault.name;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// A fault while the body has changed the floating-point control, as the
// solver's update does, leaves the caller's control as it was.
TEST(FaultGuard, PutsBackTheFloatingPointControlItFound) {
    const unsigned start = _mm_getcsr(), flags = 0x3f;
    const unsigned callers = (start & ~0xe040u) | 0x2000;  // rounding downward
    _mm_setcsr(callers);
    const int status = runGuarded([] {
        _mm_setcsr(_mm_getcsr() | 0x8040);  // subnormals flushed
        return readNull();
    });
    const unsigned after = _mm_getcsr();
    _mm_setcsr(start);
    EXPECT_EQ(status, KEST_ERROR_ACCESS_VIOLATION);
    EXPECT_EQ(after & ~flags, callers & ~flags);
}
#endif

TEST(FaultGuard, NestedGuardsCatchAtTheInnermost) {
    int innerStatus = -1;
    const int outerStatus = runGuarded([&] {
        innerStatus = runGuarded(&readNull);
        return 17;
    });
    EXPECT_EQ(innerStatus, KEST_ERROR_ACCESS_VIOLATION);
    EXPECT_EQ(outerStatus, 17);
    // An outer guard still catches after an inner one has ended.
    EXPECT_EQ(runGuarded([] {
                  runGuarded([] { return 0; });
                  return readNull();
              }),
              KEST_ERROR_ACCESS_VIOLATION);
}

TEST(FaultGuard, PutsBackTheHandlersAndSignalStackItFound) {
    struct sigaction before[4], during[4], after[4];
    const int signals[4] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    stack_t stackBefore, stackAfter;
    ASSERT_EQ(sigaltstack(nullptr, &stackBefore), 0);
    for (int i = 0; i < 4; ++i) sigaction(signals[i], nullptr, &before[i]);
    runGuarded([&] {
        for (int i = 0; i < 4; ++i) sigaction(signals[i], nullptr, &during[i]);
        return readNull();
    });
    for (int i = 0; i < 4; ++i) {
        sigaction(signals[i], nullptr, &after[i]);
        EXPECT_NE(during[i].sa_sigaction, before[i].sa_sigaction) << signals[i];
        EXPECT_EQ(after[i].sa_sigaction, before[i].sa_sigaction) << signals[i];
        // The C library may add flags of its own; the guard's must be gone.
        const int guardFlags = SA_SIGINFO | SA_ONSTACK;
        EXPECT_EQ(after[i].sa_flags & guardFlags, before[i].sa_flags & guardFlags) << signals[i];
    }
    ASSERT_EQ(sigaltstack(nullptr, &stackAfter), 0);
    EXPECT_EQ(stackAfter.ss_flags, stackBefore.ss_flags);
    EXPECT_EQ(stackAfter.ss_sp, stackBefore.ss_sp);
}

TEST(FaultGuard, GuardsOnSeveralThreadsCatchTheirOwnFaults) {
    std::atomic<int> caught{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (runGuarded(&readNull) == KEST_ERROR_ACCESS_VIOLATION) ++caught;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(caught, 200);
}

TEST(FaultGuardDeathTest, FaultOnAThreadWithoutAGuardIsNotSwallowed) {
    // Under an emulator the child can't re-run this program, and an address
    // space limit would bind the emulator rather than the test.
    if (std::getenv("KEST_TEST_EMULATOR")) GTEST_SKIP() << "not under an emulator";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto killedBySignal = [](int status) { return WIFSIGNALED(status); };
    EXPECT_EXIT(
        {
            runGuarded([] {
                std::thread([] { readNull(); }).join();
                return 0;
            });
            std::_Exit(0);
        },
        killedBySignal, "");
}

}  // namespace
