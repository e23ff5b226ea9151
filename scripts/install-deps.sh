#!/usr/bin/env bash
# Installs everything the Linux build and its tests need on a fresh Debian 12 machine.
# Cheap to run again: one package query, and apt-get only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  zlib1g-dev libdeflate-dev libminizip-dev libssl-dev libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev googletest libcli11-dev
  clang libclang-rt-14-dev
  zip unzip 7zip python3
  # The program's fleet commands are built with libcurl and nlohmann-json.
  libcurl4-openssl-dev nlohmann-json3-dev
)

source "$(dirname "$0")/packages.sh"
vx_install_packages "${packages[@]}"
