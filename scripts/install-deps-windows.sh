#!/usr/bin/env bash
# Installs what the Windows build and its tests under Wine need on a Debian 12
# machine: the MinGW-w64 cross compilers (posix threads, for std::mutex), zlib
# for MinGW, the tools that build the other libraries from Debian's source
# packages, and 32-bit Wine; and, for the fleet commands' tests under Wine,
# the S3 gateway and s3cmd (scripts/install-deps-fleet.sh). Safe to run again:
# it only adds what is missing.
set -euo pipefail

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

need_update=0

# 32-bit Wine comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need_update=1
fi

# Source entries for `apt-get source`, mirroring the binary entries of the
# system's deb822 list.
src_list=/etc/apt/sources.list.d/vxbak-deb-src.sources
if [ ! -f "$src_list" ]; then
  system_list=/etc/apt/sources.list.d/debian.sources
  if [ -f "$system_list" ]; then
    sed -e 's/^Types:.*/Types: deb-src/' "$system_list" | $SUDO tee "$src_list" >/dev/null
  else
    # Classic one-line list: copy its deb lines as deb-src lines.
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $SUDO tee "$src_list" >/dev/null
    $SUDO mv "$src_list" "${src_list%.sources}.list"
  fi
  need_update=1
fi

packages=(
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  libz-mingw-w64-dev
  # Header-only, for the fleet commands and the console: Debian's headers serve MinGW too.
  nlohmann-json3-dev
  dpkg-dev tcl make perl cmake ninja-build googletest
  wine wine32:i386
)

source "$(dirname "$0")/packages.sh"
if [ "$need_update" = 1 ]; then
  vx_install_packages --update "${packages[@]}"
else
  vx_install_packages "${packages[@]}"
fi
# The fleet tests of the Windows build run against the gateway on this side.
bash "$(dirname "$0")/install-deps-fleet.sh"
