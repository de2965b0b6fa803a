#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "bench.h"

namespace kest_bench {

namespace {

// Three arrays of 128 MiB each: far beyond any cache.
constexpr std::size_t kTriadLength = std::size_t(1) << 24;

/* a = b + q c */
void triad(double* __restrict a, const double* __restrict b, const double* __restrict c, double q,
           std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) a[i] = b[i] + q * c[i];
}

void runTriad(benchmark::State& state) {
    static std::vector<double> a(kTriadLength, 0.0), b(kTriadLength, 1.0), c(kTriadLength, 2.0);
    for (auto _ : state) {
        triad(a.data(), b.data(), c.data(), 3.0, kTriadLength);
        benchmark::ClobberMemory();
    }
    // As STREAM counts it: two arrays read, one written.
    state.counters["bytes"] = 3.0 * sizeof(double) * kTriadLength;
}

}  // namespace

void registerTriad(int repetitions) {
    benchmark::RegisterBenchmark(kTriadName, runTriad)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10)
        ->Repetitions(repetitions);
}

}  // namespace kest_bench
