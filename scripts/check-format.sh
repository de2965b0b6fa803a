#!/usr/bin/env bash
# Checks that every tracked C and C++ file is formatted as .clang-format
# says; prints the differences and fails when one is not. Changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
