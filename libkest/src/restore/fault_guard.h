// Runs a computation so that nothing that goes wrong inside it leaves as an
// exception or ends the process: the caller gets a status instead.
#ifndef KEST_FAULT_GUARD_H
#define KEST_FAULT_GUARD_H

#include <type_traits>

namespace kest {

// Returns body(context), or KEST_ERROR_ACCESS_VIOLATION when an exception of
// any type leaves body, or when a processor fault (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, a stack overflow included) is raised on this thread while body
// runs. Guards nest; faults on threads that run no guard are left to the
// disposition the process had before. See fault_guard.cpp for what a fault
// leaves behind.
int runGuarded(int (*body)(void*), void* context);

template <class F>
int runGuarded(F&& body) {
    using Body = std::remove_reference_t<F>;
    return runGuarded([](void* f) -> int { return (*static_cast<Body*>(f))(); },
                      const_cast<void*>(static_cast<const void*>(&body)));
}

}  // namespace kest

#endif
