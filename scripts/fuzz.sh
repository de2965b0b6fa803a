#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for the given seconds
# (default 60). A crash, leak, timeout or sanitizer report fails the run;
# the input that caused it is left in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

scripts/install-deps.sh --tests
missing=()
for p in clang libclang-rt-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

build=build/fuzz
mkdir -p "$build/artifacts"
# The targets' scratch files go to a folder of the build's own, which each
# run that passes must leave empty.
export TMPDIR="$PWD/$build/tmp"
status=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
  work="$build/corpus/$name"
  mkdir -p "$work"
  echo "=== $name: ${seconds}s ==="
  if ! ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1" \
       LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
       "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
       -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1 \
       "$work" "fuzz/corpus/$name" 2>"$build/$name.log"; then
    tail -n 60 "$build/$name.log"
    echo "FAILED: $name (see $build/$name.log and $build/artifacts/)"
    status=1
  elif [ -n "$(ls -A "$TMPDIR")" ]; then
    echo "FAILED: $name left in its temporary folder:" $(ls -A "$TMPDIR")
    status=1
  else
    grep -E "stat::number_of_executed_units|cov:" "$build/$name.log" | tail -n 2 || true
  fi
done
exit $status
