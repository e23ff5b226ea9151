#!/usr/bin/env bash
# Installs everything the Linux build and its tests need on a fresh Debian 12 machine.
# Cheap to run again: one package query, and apt-get only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  zlib1g-dev libminizip-dev libssl-dev libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev googletest libcli11-dev
  clang libclang-rt-14-dev
  zip unzip 7zip python3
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
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"

mapfile -t missing < <(missing_packages)
if [ ${#missing[@]} -gt 0 ]; then
  echo "still not installed: ${missing[*]}" >&2
  exit 1
fi
