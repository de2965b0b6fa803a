#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <vector>

#include "bench.h"

namespace kest_bench {

namespace {

constexpr int kPeakSize = 512;

/* the child's work: an image from the model, then its restoration */
void restoreInChild() {
    std::vector<float> image;
    {
        const Model<float> m = modelFor<float>(Modality::Phase, kPeakSize);
        image = forwardImage(m.H, kPeakSize);
    }
    std::vector<float> out(image.size());
    restore<float>(Modality::Phase, kPeakSize, image.data(), out.data(), 2);
}

}  // namespace

PeakMemory measurePeakMemory() {
    PeakMemory result;
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return result;
    if (child == 0) {
        restoreInChild();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return result;
    result.measured = true;
    result.peakBytes = 1024.0 * static_cast<double>(usage.ru_maxrss);  // reported in KiB
    return result;
}

double peakMemoryBudget() {
    const auto s = systemFor<float>(Modality::Phase, kPeakSize);
    const double n = static_cast<double>(s->A.n());
    // b and the solver's xp, xm and bb: n doubles each.
    return bytesOf(s->model.H) + bytesOf(s->Ht) + bytesOf(s->model.R) +
           bytesOf(s->model.R.transpose()) + bytesOf(s->A) + 4 * sizeof(double) * n;
}

}  // namespace kest_bench
