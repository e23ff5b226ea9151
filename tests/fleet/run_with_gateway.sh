#!/usr/bin/env bash
# Starts a throw-away S3 gateway, runs one test program against it, and stops
# the gateway by its pids whatever happens (a watchdog stops it even if this
# script is killed).
#   tests/fleet/run_with_gateway.sh COMMAND [ARGUMENTS...]
set -euo pipefail
repo=$(realpath "$(dirname "$0")/../..")

work=$(mktemp -d "${TMPDIR:-/tmp}/vxbak-fleet.XXXXXX")
fixture="$work/s3"
trap 'bash "$repo/scripts/s3-fixture.sh" stop "$fixture"; rm -rf "$work"' EXIT
bash "$repo/scripts/s3-fixture.sh" start "$fixture" $$
# shellcheck disable=SC1091
source "$fixture/s3.env"
export VXBAK_S3_FIXTURE="$repo/scripts/s3-fixture.sh" VXBAK_S3_FIXTURE_DIR="$fixture"

"$@"
