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
  # The program's tests date backups in the past and the future.
  faketime
  # The program's fleet commands are built with libcurl and nlohmann-json.
  libcurl4-openssl-dev nlohmann-json3-dev
  # The power-cut test's file system (FUSE) and its mount helper.
  fuse3 libfuse3-dev
  # The program's man page is made from its help texts; its zsh completion
  # script is checked by the tests.
  help2man zsh
  # The console's HTTP server; its header needs the headers of the
  # compression library it was built with.
  libcpp-httplib-dev libbrotli-dev
)

source "$(dirname "$0")/packages.sh"
vx_install_packages "${packages[@]}"
