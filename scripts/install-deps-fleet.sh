#!/usr/bin/env bash
# Installs what the fleet uploader's tests need on a fresh Debian 12 machine
# beyond the build's own packages (scripts/install-deps.sh, which brings
# libcurl): a single-node Ceph cluster with its S3 gateway plus s3cmd for the
# test fixture (scripts/s3-fixture.sh).
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  ceph-mon ceph-osd radosgw ceph-common s3cmd
  curl python3 openssl
)

bash "$(dirname "$0")/install-deps.sh"
source "$(dirname "$0")/packages.sh"
vx_install_packages "${packages[@]}"
