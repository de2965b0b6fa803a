#!/usr/bin/env bash
# Uses an installed build as a new user would: installs the given build
# directory (default build/release) into a fresh temporary prefix, starts the
# installed program, builds the example in tests/install/ through pkg-config
# and through the CMake package and runs both, and runs the Python example
# where numpy is there. The prefix is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}

work=$(mktemp -d "${TMPDIR:-/tmp}/kest-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAILED: $*" >&2; exit 1; }

# The program finds its library in the prefix, without any search path set.
program=$(find "$prefix/bin" -name 'kest*' -type f)
[ -n "$program" ] || fail "no program installed in $prefix/bin"
out=$(env -u LD_LIBRARY_PATH "$program" --nthreads=1) ||
  fail "$program does not start"
[ "$out" = "Setting maximum thread count to 1..." ] || fail "$program printed: $out"

pc=$(find "$prefix" -name libkest.pc)
[ -n "$pc" ] || fail "no libkest.pc installed"
export PKG_CONFIG_PATH=$(dirname "$pc")
flags=$(pkg-config --cflags --libs libkest)
case "$flags" in
  "-I$prefix/"*" -L$prefix/"*) ;;
  *) fail "pkg-config gives '$flags', not paths in $prefix" ;;
esac
libdir=$(pkg-config --variable=libdir libkest)

echo "=== example through pkg-config ==="
# shellcheck disable=SC2086 # the flags are words
cc -std=c99 -Wall -Wextra -Werror tests/install/restore_square.c $flags \
  -Wl,-rpath,"$libdir" -o "$work/restore_pkg_config"
"$work/restore_pkg_config" | tail -n 1

echo "=== example through find_package ==="
cmake -S tests/install -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/restore_square" | tail -n 1

library=$(find "$prefix" -name 'libkest*.so' | head -n 1)
if /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
  echo "=== example from Python ==="
  /usr/bin/python3 tests/install/restore_square.py "$library" | tail -n 1
else
  echo "=== example from Python: skipped, numpy is not installed ==="
fi
