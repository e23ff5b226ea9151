#!/usr/bin/env bash
# Installs what the fleet uploader and its tests need on a fresh Debian 12
# machine: libcurl for the uploader, and a single-node Ceph cluster with its S3
# gateway plus s3cmd for the test fixture (scripts/s3-fixture.sh).
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  libcurl4-openssl-dev nlohmann-json3-dev
  ceph-mon ceph-osd radosgw ceph-common s3cmd
  curl python3
)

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
