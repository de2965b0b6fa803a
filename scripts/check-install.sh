#!/usr/bin/env bash
# Uses an installed build as a new user would: installs the given build
# directory (default build/release) into a fresh temporary prefix, starts the
# installed program, checks what pkg-config says of the prefix, then runs the
# fenced blocks of README.md as they stand there, in order, with $HOME set so
# that "$HOME/kest" is that prefix. The prefix is removed afterwards.
#
# The fence's info string tells what a block is:
#   ```sh repository   commands, run by bash in the repository
#   ```sh examples     commands, run by bash in a scratch folder of the
#                      examples' files
#   ```c NAME, ```cmake NAME, ```python NAME
#                      a file, saved as NAME in that scratch folder
#   ```sh images       commands, run by bash in a scratch folder that holds
#                      images/ (two small TIFF files) and build/ (a link to
#                      the repository's build folder), as the repository
#                      would with a user's images beside it
#   ``` with nothing   an illustration (a synopsis with placeholders): skipped
# Any other block fails the check, so that no new example goes untried. A
# block fails when it exits with a status other than 0 or prints a CMake
# warning.
set -euo pipefail
cd "$(dirname "$0")/.."
repository=$PWD
build=${1:-build/release}

work=$(mktemp -d "${TMPDIR:-/tmp}/kest-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
home="$work/home"
prefix="$home/kest"
mkdir -p "$home"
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
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs libkest)
case "$flags" in
  "-I$prefix/"*" -L$prefix/"*) ;;
  *) fail "pkg-config gives '$flags', not paths in $prefix" ;;
esac

# The README's blocks, each in a file of its own, listed in order with their
# info strings.
blocks="$work/blocks"
examples="$work/examples"
images="$work/images"
mkdir -p "$blocks" "$examples" "$images/images"
awk -v dir="$blocks" '
  /^```/ && !open { open = 1; n++; file = sprintf("%s/%03d", dir, n)
                    print n, substr($0, 4) > (dir "/list"); printf "" > file; next }
  /^```/ && open  { open = 0; close(file); next }
  open            { print > file }
' README.md
cp fuzz/corpus/fuzz_image_input/gray8.tif "$images/images/a.tif"
cp fuzz/corpus/fuzz_image_input/gray16.tif "$images/images/b.tif"
ln -s "$repository/build" "$images/build"

# Debian's python3 is the one with Debian's numpy; a compiler's warnings in
# the examples are errors (CMake takes CFLAGS as its C flags).
run_block() {
  (cd "$1" && env HOME="$home" PATH="/usr/bin:/bin:$PATH" CFLAGS="-Wall -Wextra -Werror" \
    bash -euo pipefail "$2") </dev/null >"$2.log" 2>&1
}

while read -r n kind arg; do
  block="$blocks/$(printf %03d "$n")"
  case "$kind $arg" in
    " ") continue ;;
    "sh repository") folder=$repository ;;
    "sh examples") folder=$examples ;;
    "sh images") folder=$images ;;
    "c "?* | "cmake "?* | "python "?*)
      cp "$block" "$examples/$arg"
      continue
      ;;
    *) fail "README.md block $n (\`\`\`$kind $arg): not a kind this check knows" ;;
  esac
  echo "=== README.md block $n ($kind $arg) ==="
  if ! run_block "$folder" "$block" || grep -q "CMake Warning" "$block.log"; then
    sed 's/^/  /' "$block.log" >&2
    fail "README.md block $n:"$'\n'"$(cat "$block")"
  fi
  tail -n 1 "$block.log"
done <"$blocks/list"
