/*
 * Runs a whole-image restoration for the benchmarks through the library's exported preconditioning
 * calls, choosing the float or double export by the size of T. While a call runs, QuietStdout
 * points standard output at /dev/null and afterwards puts the original back, so anything printed
 * there is discarded.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "bench.h"
#include "libkest.h"

namespace kest_bench {

QuietStdout::QuietStdout() {
    // Flushing first keeps text already buffered going to the real output, not the sink.
    std::cout.flush();
    std::fflush(stdout);
    // If /dev/null cannot be opened, output simply stays where it was.
    saved = dup(STDOUT_FILENO);
    const int sink = open("/dev/null", O_WRONLY);
    if (sink >= 0) {
        dup2(sink, STDOUT_FILENO);
        close(sink);
    }
}

QuietStdout::~QuietStdout() {
    // Flushes what the call buffered into the sink before the old descriptor returns.
    std::cout.flush();
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
}

namespace {

/* the export of the modality; a tolerance of 0 lets every sweep run */
int restoreThroughExport(bool dbl, Modality modality, int size, const float* in, float* out,
                         int sweeps) {
    const float alpha = static_cast<float>(kAlpha), sparsity = static_cast<float>(kSparsity);
    if (modality == Modality::Phase) {
        auto f = dbl ? kestPreconditionPhaseDbl : kestPreconditionPhase;
        return f(out, in, size, size, 0, false, sweeps, 0.0f, 1.0f, alpha, sparsity, 0.5f, 1.0f,
                 0.1f, 2.0f, 1.25f, nullptr, nullptr);
    }
    auto f = dbl ? kestPreconditionDicDbl : kestPreconditionDic;
    return f(out, in, size, size, 0, false, sweeps, 0.0f, 1.0f, alpha, sparsity, 0.5f, 1.0f, 45.0f,
             nullptr, nullptr);
}

}  // namespace

template <class T>
void restore(Modality modality, int size, const float* in, float* out, int sweeps) {
    QuietStdout quiet;
    // Failures go to stderr, which stays unredirected.
    if (restoreThroughExport(sizeof(T) == sizeof(double), modality, size, in, out, sweeps) != 0)
        std::fprintf(stderr, "restoration failed\n");
}

template void restore<float>(Modality, int, const float*, float*, int);
template void restore<double>(Modality, int, const float*, float*, int);

}  // namespace kest_bench
