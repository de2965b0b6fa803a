#!/usr/bin/env bash
# Installs, with apt-get and only when missing, what the build and tests need:
# the x64 toolchain and libraries, numpy for the Python example of using the
# installed library, and for the x86 builds the multilib compiler
# with the i386 libraries, plus a user-mode emulator where the kernel cannot
# run i386 binaries itself.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config binutils clang-format python3-numpy
          libgtest-dev libbenchmark-dev
          cimg-dev libtiff-dev libpng-dev libjpeg-dev zlib1g-dev
          g++-multilib
          libgtest-dev:i386 libtiff-dev:i386 libpng-dev:i386 libjpeg-dev:i386 zlib1g-dev:i386)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
updated=""

# Installs those of the given packages that are not installed yet.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  if [ -z "$updated" ]; then
    $sudo apt-get update -qq
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
install_missing "${packages[@]}"

# The i386 loader is itself an i386 program: if it cannot start, neither can
# the x86 tests without an emulator.
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  install_missing qemu-user
fi
