#!/usr/bin/env bash
# Installs what the store benchmark needs beyond the build's dependencies:
# gnuplot (without X) draws its figures; strace counts the synchronisations
# of a backup and a restore. Safe to run again.
set -euo pipefail

packages=(gnuplot-nox coreutils zip unzip sqlite3 python3 strace)

source "$(dirname "$0")/packages.sh"
vx_install_packages "${packages[@]}"
