#!/usr/bin/env bash
# Installs what the store benchmark needs beyond the build's dependencies:
# gnuplot (without X) draws its figures. Safe to run again.
set -euo pipefail

packages=(gnuplot-nox coreutils zip unzip sqlite3 python3)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
