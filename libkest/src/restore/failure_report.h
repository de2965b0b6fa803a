// How the restoration drivers report a failure they caught: one line on
// standard error, and the status the call returns.
#ifndef KEST_FAILURE_REPORT_H
#define KEST_FAILURE_REPORT_H

#include <exception>
#include <iostream>

#include "libkest.h"

namespace kest {

inline int reportException(const std::exception& e) {
    std::cerr << "Exception: " << e.what() << std::endl;
    return KEST_ERROR_GENERIC;
}

inline int reportOutOfMemory() {
    std::cerr << "Could not allocate memory." << std::endl;
    return KEST_ERROR_OUT_OF_MEMORY;
}

}  // namespace kest

#endif
