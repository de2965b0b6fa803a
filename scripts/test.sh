#!/usr/bin/env bash
# The project's test command: installs what is missing, checks the sources'
# formatting, builds and runs the whole suite in the x64 debug, x64
# sanitizer and x86 debug builds, then builds the release library and
# program of both architectures, installs the x64 one and runs the examples
# of README.md against it, and ends with short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --tests

# Formatting first: it takes a second and says nothing about behaviour.
scripts/check-format.sh

# The real microscopy samples are not part of the repository; where a copy
# lies beside it (as on this project's machines and in CI), the tests that
# restore them use it, and skip otherwise.
if [ -z "${KEST_SHARED_DIR:-}" ] && [ -d ../shared/samples ]; then
  KEST_SHARED_DIR=$(cd ../shared && pwd)
  export KEST_SHARED_DIR
fi

jobs=$(nproc)
for preset in debug asan debug-x86; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
# Release builds are warning-free too, though a user's release build does not
# insist on it.
for preset in release release-x86; do
  echo "=== $preset ==="
  cmake --preset "$preset" -DKEST_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target deliverables
done

# The release build installed into a temporary prefix and used from there.
scripts/check-install.sh build/release

# Short fuzz runs: every libFuzzer target for about a minute each.
scripts/fuzz.sh "${KEST_FUZZ_SECONDS:-60}"
