#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench.h"
#include "libkest.h"
#include "munnqp.h"
#include "plain_smooth.h"
#include "smooth.h"
#include "split_product.h"

namespace kest_bench {

using kest::CompactMatrixT;
using kest::SparseMatrixT;
using kest::VectorT;

// A real restoration takes about two thousand sweeps; by the thousandth most
// of the background's unknowns are exactly 0 or too small for a normal float.
constexpr int kLateAfter = 1000;

std::string modelName(Modality modality, int size) {
    return "model build, " + nameOf(modality) + " " + std::to_string(size) + "^2 float";
}

std::string formationName(Modality modality, int size) {
    return "Ht and A formed, " + nameOf(modality) + " " + std::to_string(size) + "^2 float";
}

std::string sweepName(Modality modality, int size, const std::string& type) {
    return "solver sweep, " + nameOf(modality) + " " + std::to_string(size) + "^2 " + type;
}

std::string setupName(Modality modality, int size) {
    return "set-up (model, H', A, b), " + nameOf(modality) + " " + std::to_string(size) +
           "^2 float";
}

std::string lateSweepName(Modality modality, int size, const std::string& type) {
    return "solver sweep after " + std::to_string(kLateAfter) + ", " + nameOf(modality) + " " +
           std::to_string(size) + "^2 " + type;
}

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The builds are timed up to their result; releasing it is no part of them.

/* H and R from nothing; bytes: the two matrices written */
void runModel(benchmark::State& state, Modality modality, int size) {
    double bytes = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const Model<float> m = modelFor<float>(modality, size);
        state.SetIterationTime(secondsSince(start));
        bytes = bytesOf(m.H) + bytesOf(m.R);
    }
    state.counters["bytes"] = bytes;
}

/* Ht and A from H and R, as the drivers' "Precomputing matrices" step;
   bytes: the two matrices written */
void runFormation(benchmark::State& state, Modality modality, int size) {
    const Model<float> m = modelFor<float>(modality, size);
    double bytes = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const CompactMatrixT<float> Ht = kest::transposeOf(m.H);
        const CompactMatrixT<float> A = kest::systemMatrixOf(m.H, Ht, m.R);
        state.SetIterationTime(secondsSince(start));
        bytes = bytesOf(Ht) + bytesOf(A);
    }
    state.counters["bytes"] = bytes;
}

/* everything a whole-image solve needs before its first sweep: the model,
   H', A and b; bytes: b, the one product of the size of the image */
void runSetup(benchmark::State& state, Modality modality, int size) {
    std::vector<float> image;
    {
        const Model<float> m = modelFor<float>(modality, size);
        image = forwardImage(m.H, size);
    }
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const Model<float> m = modelFor<float>(modality, size);
        const CompactMatrixT<float> Ht = kest::transposeOf(m.H);
        const CompactMatrixT<float> A = kest::systemMatrixOf(m.H, Ht, m.R);
        const VectorT<double> b = kest::linearTermOf(image.data(), Ht);
        state.SetIterationTime(secondsSince(start));
    }
    state.counters["bytes"] = static_cast<double>(image.size()) * (sizeof(float) + sizeof(double));
}

// Sweeps per timed solve: the time of one solve of 1 + kSweeps sweeps less
// that of one of a single sweep, so that what a solve does once (its setup)
// drops out.
constexpr int kSweeps = 10;

/* the benchmarks' solver settings: silent, stopping after sweeps */
kest::SolverSettings stoppingAfter(int count) {
    kest::SolverSettings s;
    s.lambda = kSparsity;
    s.alpha = kAlpha;
    s.tol = 0;
    s.maxIter = count;
    return s;
}

/* x after kLateAfter sweeps from all ones, kept for the repetitions */
template <class T>
const std::vector<float>& lateStart(const System<T>& s) {
    static std::map<std::pair<Modality, int>, std::vector<float>> starts;
    std::vector<float>& x = starts[{s.modality, s.size}];
    if (!x.empty()) return x;
    const std::size_t n = s.A.n();
    VectorT<float> v(n);
    VectorT<double> xp(n), xm(n), bb(n);
    kest::munnqpCore(v, s.A, s.b, bb, xp, xm, true, stoppingAfter(kLateAfter));
    x.assign(v.data(), v.data() + n);
    return x;
}

/* one sweep of the solver (split product and update) on the whole image,
   the first ones of a solve or, with late, those after kLateAfter; bytes:
   A's entries and column starts, which a plain sweep reads. The late row
   also times the first sweeps beside each late one, as counter "first", so
   that their ratio compares times taken under the same load. */
template <class T>
void runSweep(benchmark::State& state, Modality modality, int size, bool late) {
    const auto s = systemFor<T>(modality, size);
    const std::size_t n = s->A.n();
    const std::vector<float>* start = late ? &lateStart(*s) : nullptr;
    VectorT<float> x(n);
    VectorT<double> xp(n), xm(n), bb(n);
    auto solve = [&](const std::vector<float>* from, int sweeps) {
        if (from) std::copy(from->begin(), from->end(), x.data());
        const Clock::time_point begin = Clock::now();
        kest::munnqpCore(x, s->A, s->b, bb, xp, xm, !from, stoppingAfter(sweeps));
        return secondsSince(begin);
    };
    auto sweep = [&](const std::vector<float>* from) {
        const double once = solve(from, 1);
        return (solve(from, 1 + kSweeps) - once) / kSweeps;
    };
    double first = 0;
    for (auto _ : state) {
        if (start) first = sweep(nullptr);
        state.SetIterationTime(sweep(start));
    }
    state.counters["bytes"] = plainBytes(s->A);
    if (start) {
        std::size_t zeros = 0, subnormals = 0;
        for (float v : *start) {
            zeros += v == 0;
            subnormals += std::fpclassify(v) == FP_SUBNORMAL;
        }
        state.counters["zeros"] = static_cast<double>(zeros) / n;
        state.counters["subnormals"] = static_cast<double>(subnormals) / n;
        state.counters["first"] = first;
    }
}

/* the split product alone, reading every column from the whole A */
void runColumnProduct(benchmark::State& state, Modality modality, int size) {
    const auto s = systemFor<float>(modality, size);
    const SparseMatrixT<float> A = s->A.expand();
    const std::size_t n = A.n();
    VectorT<float> x(n, 0.5f);
    VectorT<double> xp(n), xm(n);
    for (auto _ : state) {
        kest::splitColumns(A, x.data(), xp.data(), xm.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = plainBytes(s->A);
}

constexpr int kRestorationSweeps = 20;

/* a whole restoration that stops after kRestorationSweeps sweeps; bytes:
   the matrices written and A read once per sweep */
void runRestoration(benchmark::State& state, Modality modality, int size) {
    double bytes = 0;
    std::vector<float> image;
    {
        const auto s = systemFor<float>(modality, size);
        bytes = bytesOf(s->model.H) + bytesOf(s->model.R) + bytesOf(s->Ht) + bytesOf(s->A) +
                kRestorationSweeps * plainBytes(s->A);
        image = s->image;
    }
    releaseSystems();
    std::vector<float> out(image.size());
    for (auto _ : state)
        restore<float>(modality, size, image.data(), out.data(), kRestorationSweeps);
    state.counters["bytes"] = bytes;
}

constexpr int kFlattenSize = 1024;

/* a slanted background with the model's blobs on it */
std::vector<float> flattenInput() {
    const Model<float> m = modelFor<float>(Modality::Dic, kFlattenSize);
    std::vector<float> image = forwardImage(m.H, kFlattenSize);
    for (int y = 0; y < kFlattenSize; ++y)
        for (int x = 0; x < kFlattenSize; ++x)
            image[static_cast<std::size_t>(y) * kFlattenSize + x] +=
                0.5f + 0.3f * x / kFlattenSize - 0.2f * y / kFlattenSize;
    return image;
}

/* an export that flattens in into out; bytes: the two images */
template <class Flatten>
void runFlatten(benchmark::State& state, Flatten flatten) {
    releaseSystems();
    const std::vector<float> in = flattenInput();
    std::vector<float> out(in.size());
    for (auto _ : state) {
        QuietStdout quiet;  // the surface fit prints its coefficients
        if (flatten(out.data(), in.data()) != 0) {
            state.SkipWithError("the export failed");
            break;
        }
    }
    state.counters["bytes"] = 2.0 * sizeof(float) * in.size();
}

/* kestSmooth's work as the library did it before, one tap at a time over
   every line */
int plainSmooth(float* out, const float* in) {
    float* kernel = nullptr;
    int size = 0;
    const int status = kest::makeSmoothingKernel(&kernel, &size, 2, 50.0f);
    if (status != KEST_OK) return status;
    plain_smooth::smooth(out, in, kFlattenSize, kFlattenSize, kernel, size);
    kestFree(kernel);
    return KEST_OK;
}

benchmark::internal::Benchmark* timed(benchmark::internal::Benchmark* b, int repetitions,
                                      int iterations) {
    return b->Unit(benchmark::kMillisecond)->Iterations(iterations)->Repetitions(repetitions);
}

}  // namespace

void registerCases(int repetitions) {
    const Modality modalities[] = {Modality::Phase, Modality::Dic};
    for (Modality modality : modalities)
        for (int size : {256, 512})
            timed(benchmark::RegisterBenchmark(modelName(modality, size).c_str(), runModel,
                                               modality, size),
                  repetitions, 1)
                ->UseManualTime();
    for (Modality modality : modalities)
        timed(benchmark::RegisterBenchmark(formationName(modality, 512).c_str(), runFormation,
                                           modality, 512),
              repetitions, 1)
            ->UseManualTime();
    for (Modality modality : modalities) {
        for (bool late : {false, true}) {
            const auto name = late ? lateSweepName : sweepName;
            timed(benchmark::RegisterBenchmark(name(modality, 512, "float").c_str(),
                                               runSweep<float>, modality, 512, late),
                  repetitions, 1)
                ->UseManualTime();
            timed(benchmark::RegisterBenchmark(name(modality, 512, "double").c_str(),
                                               runSweep<double>, modality, 512, late),
                  repetitions, 1)
                ->UseManualTime();
        }
    }
    // The camera frame: its system replaces the 512^2 one held so far.
    timed(benchmark::RegisterBenchmark(setupName(Modality::Phase, kLargeSize).c_str(), runSetup,
                                       Modality::Phase, kLargeSize),
          repetitions, 1)
        ->UseManualTime();
    timed(benchmark::RegisterBenchmark(sweepName(Modality::Phase, kLargeSize, "float").c_str(),
                                       runSweep<float>, Modality::Phase, kLargeSize, false),
          repetitions, 1)
        ->UseManualTime();
    timed(benchmark::RegisterBenchmark("split product read from A, phase 512^2 float",
                                       runColumnProduct, Modality::Phase, 512),
          repetitions, 3);
    for (Modality modality : modalities)
        timed(benchmark::RegisterBenchmark(("restoration, " + nameOf(modality) + " 512^2 float, " +
                                            std::to_string(kRestorationSweeps) + " sweeps")
                                               .c_str(),
                                           runRestoration, modality, 512),
              repetitions, 1);
    // The flattening runs take seconds each: three of them give the median.
    const int flattenRepetitions = repetitions < 3 ? repetitions : 3;
    timed(benchmark::RegisterBenchmark(kSmoothName,
                                       [](benchmark::State& state) {
                                           runFlatten(state, [](float* out, const float* in) {
                                               return kestSmooth(out, in, kFlattenSize,
                                                                 kFlattenSize, 2, 50.0f);
                                           });
                                       }),
          flattenRepetitions, 1);
    timed(benchmark::RegisterBenchmark(
              kPlainSmoothName, [](benchmark::State& state) { runFlatten(state, plainSmooth); }),
          flattenRepetitions, 1);
    timed(benchmark::RegisterBenchmark("kestFitSurface 1024^2, orders 2 2 2",
                                       [](benchmark::State& state) {
                                           runFlatten(state, [](float* out, const float* in) {
                                               return kestFitSurface(out, in, kFlattenSize,
                                                                     kFlattenSize, 2, 2, 2);
                                           });
                                       }),
          flattenRepetitions, 1);
}

}  // namespace kest_bench
