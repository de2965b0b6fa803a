#!/usr/bin/env bash
# Builds the release preset and runs the benchmarks: one table of medians in
# which every time is also set against the single-core triad bandwidth
# measured in the same run, then the performance targets. Arguments go to
# kest_bench: --repetitions=N (default 5) and Google Benchmark's own flags,
# such as --benchmark_filter=sweep (the triad probe must stay in the filter).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --tests

cmake --preset release >/dev/null
cmake --build --preset release --target kest_bench kest -j "$(nproc)" >/dev/null
exec build/release/bench/kest_bench "$@"
