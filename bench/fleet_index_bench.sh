#!/usr/bin/env bash
# Benchmark of `remote list` over 100 hosts x 1,000 backups (100,000
# manifests) read through the hosts' index.json (one GET per host) against
# reading every manifest (the hosts without an index), on a single-node Ceph
# cluster started here and stopped by its pids. The objects are written
# directly through the bucket client, to keep the setup short.
#   bench/fleet_index_bench.sh [BUILD_BIN_FOLDER] [HOSTS] [EACH] [PASSES]
set -euo pipefail
repo=$(realpath "$(dirname "$0")/..")
bin=$(realpath "${1:-$repo/build/linux/bin}")
hosts=${2:-100}
each=${3:-1000}
passes=${4:-3}
requests="$bin/fleet_requests"
[ -x "$requests" ] || { echo "no $requests: build the benchmarks" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vxbak-fleet-index.XXXXXX")
fixture="$work/s3"
trap 'bash "$repo/scripts/s3-fixture.sh" stop "$fixture"; rm -rf "$work"' EXIT
bash "$repo/scripts/s3-fixture.sh" start "$fixture" $$ 2>/dev/null
# shellcheck disable=SC1091
source "$fixture/s3.env"
s3() { s3cmd -c "$VXBAK_S3CMD_CONFIG" "$@"; }

"$requests" fill "$hosts" "$each"

# list LABEL OUTPUT: remote list --json PASSES times, each pass's figures.
list() {
  echo "== $1"
  for _ in $(seq "$passes"); do "$requests" list --json >"$2" 2>>"$work/$1.err"; tail -1 "$work/$1.err"; done
}
list "every manifest (no index)" "$work/manifests.json"
"$requests" index "$hosts" "$each"
list "one index.json per host" "$work/index.json"
cmp -s "$work/manifests.json" "$work/index.json" && echo "same output: yes" || { echo "same output: NO"; diff "$work/manifests.json" "$work/index.json" | head -20; exit 1; }
echo "manifests listed: $(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$work/index.json")"
echo "index.json of one host: $(s3 ls "s3://$VXBAK_S3_BUCKET/hosts/host-0/index.json" | awk '{print $3}') bytes"
