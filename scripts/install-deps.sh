#!/usr/bin/env bash
# Installs, with apt-get and only when missing, what the build and tests need.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config binutils
          libgtest-dev libbenchmark-dev
          cimg-dev libtiff-dev libpng-dev libjpeg-dev zlib1g-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
