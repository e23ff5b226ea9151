#!/usr/bin/env bash
# Starts the hostile S3 server of the tests (fake_s3.py) on a free port, runs
# one command with its endpoint in VXBAK_FAKE_S3_ENDPOINT, and stops the
# server by its pid however the command ends.
#   tests/fleet/run_with_fake_s3.sh COMMAND [ARGUMENTS...]
set -euo pipefail
here=$(realpath "$(dirname "$0")")
work=$(mktemp -d "${TMPDIR:-/tmp}/vxbak-fake-s3.XXXXXX")
python3 "$here/fake_s3.py" "$work/port" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  sleep 0.05
done
[ -s "$work/port" ] || { echo "run_with_fake_s3: the fake server did not start" >&2; exit 1; }
export VXBAK_FAKE_S3_ENDPOINT="http://127.0.0.1:$(cat "$work/port")"
status=0
"$@" || status=$?
exit "$status"
