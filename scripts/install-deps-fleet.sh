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

source "$(dirname "$0")/packages.sh"
vx_install_packages "${packages[@]}"
