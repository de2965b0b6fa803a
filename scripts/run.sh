#!/usr/bin/env bash
# The main job: restores images with kest.
#
#   scripts/run.sh [kest options] [files...]
#
# Installs what building and running the program needs and is missing
# (scripts/install-deps.sh; the tests' tools are scripts/test.sh's business),
# builds the release preset when needed and runs build/release/kest/kest64
# with the arguments. The build's progress goes to standard error, a line a
# step, so that standard output carries only the program's (an image, with
# -o=-). Without a file argument it makes the project's own demo images (a
# DIC and a phase-contrast image, built from the library's own PSF kernels)
# in build/demo/ and restores them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh"

build="$root/build/release"
if [ ! -f "$build/build.ninja" ]; then
  echo "Configuring the release build in $build..." >&2
  # Tests are not built here: they need tools that running the program does not.
  (cd "$root" && cmake --preset release -DKEST_BUILD_TESTS=OFF >/dev/null)
fi
(cd "$root" && cmake --build --preset release --target kest kest_make_samples) |
  sed -e '/^ninja: no work to do\.$/d' -e '/^\[0\/[0-9]*\] Re-checking globbed directories\.\.\.$/d' >&2
kest="$build/kest/kest64"

has_file=0
for arg in "$@"; do
  case "$arg" in
    -*) ;;
    *) has_file=1 ;;
  esac
done

if [ "$has_file" -eq 1 ]; then
  exec "$kest" "$@"
fi

demo="$root/build/demo"
mkdir -p "$demo"
"$build/kest/kest_make_samples" "$demo" >/dev/null
# Options given on the command line come last, so they win over the modality.
"$kest" "$@" "$demo/dic-demo.tif"
"$kest" -i=2 "$@" "$demo/phc-demo.tif"
echo
echo "Demo images and their restorations are in $demo:"
for name in dic-demo phc-demo; do
  echo "  $demo/$name.tif -> $demo/$name.preprocessed.tif"
done
