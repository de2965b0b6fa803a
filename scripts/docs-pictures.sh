#!/usr/bin/env bash
# Remakes the README's pictures in docs/ from the project's own demo images
# (scripts/make_samples.cpp), restored by the release build with the
# program's defaults:
#   demo-dic.png, demo-phc.png  each demo image before and after restoration;
#   dic-angle.png               the DIC demo, restored with the right shear
#                               angle (45), the opposite one (225) and one
#                               a quarter turn off (135).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

if [ ! -f build/release/build.ninja ]; then cmake --preset release >/dev/null; fi
cmake --build --preset release --target kest kest_make_samples >/dev/null
kest=build/release/kest/kest64
samples=build/release/kest/kest_make_samples

work=$(mktemp -d "${TMPDIR:-/tmp}/kest-docs-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$samples" "$work" >/dev/null
"$kest" "$work/dic-demo.tif" >/dev/null
"$kest" -i=2 "$work/phc-demo.tif" >/dev/null
for angle in 225 135; do
  "$kest" -a=$angle -o="$work/dic-$angle.tif" "$work/dic-demo.tif" >/dev/null
done

"$samples" --png "$work/dic-demo.tif" "$work/dic-demo.preprocessed.tif" docs/demo-dic.png
"$samples" --png "$work/phc-demo.tif" "$work/phc-demo.preprocessed.tif" docs/demo-phc.png
"$samples" --png "$work/dic-demo.tif" "$work/dic-demo.preprocessed.tif" "$work/dic-225.tif" \
  "$work/dic-135.tif" docs/dic-angle.png
