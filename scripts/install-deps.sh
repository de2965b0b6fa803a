#!/usr/bin/env bash
# Installs, with apt-get and only when missing, what the project needs.
#
#   scripts/install-deps.sh          what building and running the program
#                                    needs: the x64 compiler, CMake, Ninja and
#                                    the image libraries
#   scripts/install-deps.sh --tests  that, and what the tests and the x86
#                                    builds need: GoogleTest, Google Benchmark,
#                                    clang-format, pkg-config and numpy for the
#                                    README's examples, GNU parallel for its
#                                    batch example, the multilib compiler with
#                                    the i386 libraries, and a user-mode
#                                    emulator where the kernel cannot run i386
#                                    binaries itself
#
# When nothing is missing it asks dpkg once and returns at once.
set -euo pipefail

packages=(g++ cmake ninja-build cimg-dev libtiff-dev libpng-dev libjpeg-dev zlib1g-dev)
tests=0
case "${1:-}" in
  "") ;;
  --tests) tests=1 ;;
  *) echo "Usage: $0 [--tests]" >&2; exit 2 ;;
esac
if [ "$tests" -eq 1 ]; then
  packages+=(binutils pkg-config clang-format python3-numpy parallel
             libgtest-dev libbenchmark-dev
             g++-multilib
             libgtest-dev:i386 libtiff-dev:i386 libpng-dev:i386 libjpeg-dev:i386 zlib1g-dev:i386)
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
updated=""

# Installs those of the given packages that are not installed yet. dpkg names
# a package of the machine's own architecture with or without its suffix
# (libtiff-dev:amd64), one of another always with it (libtiff-dev:i386).
install_missing() {
  local native name status p missing=()
  local -A have=()
  native=$(dpkg --print-architecture)
  while read -r name status; do
    [ "$status" = ii ] || continue
    have[$name]=1
    have[${name%:"$native"}]=1
  done < <(dpkg-query -W -f='${binary:Package} ${db:Status-Abbrev}\n' "$@" 2>/dev/null || true)
  for p in "$@"; do
    [ -n "${have[$p]:-}" ] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  if [ -z "$updated" ]; then
    $sudo apt-get update -qq
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2
}

if [ "$tests" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
install_missing "${packages[@]}"

# The i386 loader is itself an i386 program: if it cannot start, neither can
# the x86 tests without an emulator.
if [ "$tests" -eq 1 ] && ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  install_missing qemu-user
fi
