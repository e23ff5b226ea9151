#!/usr/bin/env bash
# Installs what the Windows build and its tests under Wine need on a Debian 12
# machine: the MinGW-w64 cross compilers (posix threads, for std::mutex), zlib
# for MinGW, the tools that build the other libraries from Debian's source
# packages, and 32-bit Wine. Safe to run again: it only adds what is missing.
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
  dpkg-dev tcl make perl cmake ninja-build googletest
  wine wine32:i386
)

# The packages of the list that are not installed, in one dpkg query (a name
# may carry its architecture, as in wine32:i386).
missing_packages() {
  local installed
  installed=$(dpkg-query -W -f='${Package} ${Architecture} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null |
    awk '$3 == "installed" {print $1; print $1 ":" $2}' || true)
  for p in "${packages[@]}"; do
    grep -qxF "$p" <<<"$installed" || echo "$p"
  done
}

mapfile -t missing < <(missing_packages)
if [ ${#missing[@]} -gt 0 ] || [ "$need_update" = 1 ]; then
  $SUDO apt-get update
fi
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
  mapfile -t missing < <(missing_packages)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "still not installed: ${missing[*]}" >&2
    exit 1
  fi
fi
