// The guard turns a processor fault into a jump back to the guard's own
// frame: a handler for the fault signals, installed while any thread runs a
// guard, siglongjmps to the innermost guard of the faulting thread. The
// handler runs on an alternate signal stack, so a fault caused by a stack
// overflow can still be handled.
//
// What a fault leaves behind, since the frames between the guard and the
// faulting instruction are abandoned rather than unwound:
// - objects on those frames are not destroyed: the memory of matrices,
//   vectors and images built by the interrupted computation leaks;
// - a lock held by the interrupted code stays held (the allocator's, or a
//   stream's while it was being written), so a fault inside such code can
//   make later calls that need the lock hang;
// - the caller's buffers hold whatever had been written when the fault came.
// The thread's floating-point control (on x86, which the solver's update
// changes while it runs) is put back as the guard found it.
// Exceptions, in contrast, unwind normally and release everything.
//
// Handlers are process-wide but a guard is per thread: the handlers are
// installed when the first guard of the process starts and the previous
// ones are put back when the last one ends (unless someone else replaced
// ours meanwhile), and a fault on a thread without an active guard is
// passed to the previous disposition, as if no guard existed.
#include "fault_guard.h"

#include <cxxabi.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include "libkest.h"
#include "simd.h"

namespace kest {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];

struct GuardRecord {
    sigjmp_buf jump;
    GuardRecord* outer;
};

// Initial-exec TLS: the handler reads it, and a lazily allocated
// thread-local must not be first touched inside a signal handler.
#if defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local GuardRecord* activeGuard = nullptr;

std::mutex installMutex;
int guardsRunning = 0;  // guards active in all threads, under installMutex
// Written only while our handler is not installed, read by the handler.
struct sigaction previousActions[kSignalCount];

int signalIndex(int sig) {
    for (int i = 0; i < kSignalCount; ++i)
        if (kFaultSignals[i] == sig) return i;
    return 0;
}

// No guard on this thread: behave as the process did before the guard.
void forwardToPrevious(int sig, siginfo_t* info, void* context) {
    const struct sigaction& previous = previousActions[signalIndex(sig)];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) {
            previous.sa_sigaction(sig, info, context);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    // A signal sent by a process to be ignored is ignored; everything else
    // gets the default action. The signal is blocked while this handler
    // runs, so the raised one is delivered on return (a real fault would
    // also recur when the faulting instruction is retried).
    if (previous.sa_handler == SIG_IGN && info && info->si_code <= 0) return;
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);
}

void onFault(int sig, siginfo_t* info, void* context) {
    if (GuardRecord* guard = activeGuard) siglongjmp(guard->jump, sig);
    forwardToPrevious(sig, info, context);
}

bool handlerIsOurs(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == onFault;
}

class FaultHandlers {
   public:
    FaultHandlers() {
        std::lock_guard<std::mutex> lock(installMutex);
        if (guardsRunning++ > 0) return;
        struct sigaction action = {};
        action.sa_sigaction = onFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kSignalCount; ++i) {
            struct sigaction current;
            sigaction(kFaultSignals[i], nullptr, &current);
            previousActions[i] = current;
            sigaction(kFaultSignals[i], &action, nullptr);
        }
    }

    ~FaultHandlers() {
        std::lock_guard<std::mutex> lock(installMutex);
        if (--guardsRunning > 0) return;
        for (int i = 0; i < kSignalCount; ++i) {
            struct sigaction current;
            if (sigaction(kFaultSignals[i], nullptr, &current) == 0 && handlerIsOurs(current))
                sigaction(kFaultSignals[i], &previousActions[i], nullptr);
        }
    }

    FaultHandlers(const FaultHandlers&) = delete;
    FaultHandlers& operator=(const FaultHandlers&) = delete;
};

// Gives the thread an alternate signal stack for the guard's lifetime when
// it has none; a stack the thread already has (an outer guard's, or the
// application's) is used as it is.
class AlternateStack {
   public:
    AlternateStack() {
        stack_t current;
        if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
        const std::size_t size = std::max<std::size_t>(SIGSTKSZ, 64 * 1024);
        memory = std::malloc(size);
        if (!memory) return;
        stack_t stack = {};
        stack.ss_sp = memory;
        stack.ss_size = size;
        if (sigaltstack(&stack, nullptr) != 0) {
            std::free(memory);
            memory = nullptr;
        }
    }

    ~AlternateStack() {
        if (!memory) return;
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        std::free(memory);
    }

    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;

   private:
    void* memory = nullptr;
};

}  // namespace

int runGuarded(int (*body)(void*), void* context) {
    AlternateStack stack;
    FaultHandlers handlers;
    GuardRecord record;
    record.outer = activeGuard;
#ifdef KEST_X86_KERNELS
    const unsigned control = _mm_getcsr();
#endif
    // Nothing this frame reads after the jump is changed after sigsetjmp.
    if (sigsetjmp(record.jump, 1) != 0) {
        activeGuard = record.outer;
#ifdef KEST_X86_KERNELS
        _mm_setcsr(control);
#endif
        return KEST_ERROR_ACCESS_VIOLATION;
    }
    activeGuard = &record;
    int status;
    try {
        status = body(context);
    } catch (abi::__forced_unwind&) {
        // Thread cancellation must go on unwinding.
        activeGuard = record.outer;
        throw;
    } catch (...) {
        status = KEST_ERROR_ACCESS_VIOLATION;
    }
    activeGuard = record.outer;
    return status;
}

}  // namespace kest
