#!/usr/bin/env bash
# Benchmark of one request's cost and of `vxbak remote list` over 5,000
# manifests (50 hosts x 100 backups) against the same work done with s3cmd,
# on a single-node Ceph cluster started here and stopped by its pids. Run
# twice: on the gateway as the fixture sets it up (tcp_nodelay=1), then on the
# same gateway restarted without tcp_nodelay, the way it answered before.
#   bench/fleet_list_bench.sh [VXBAK_PROGRAM] [PASSES]
set -euo pipefail
repo=$(realpath "$(dirname "$0")/..")
vxbak=$(realpath "${1:-$repo/build/linux/bin/vxbak}")
requests="$(dirname "$vxbak")/fleet_requests"
passes=${2:-3}
[ -x "$requests" ] || { echo "no $requests: build the benchmarks" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vxbak-fleet-list.XXXXXX")
fixture="$work/s3"
trap 'bash "$repo/scripts/s3-fixture.sh" stop "$fixture"; rm -rf "$work"' EXIT
bash "$repo/scripts/s3-fixture.sh" start "$fixture" $$ 2>/dev/null
# shellcheck disable=SC1091
source "$fixture/s3.env"
s3() { s3cmd -c "$VXBAK_S3CMD_CONFIG" "$@"; }

seconds() { python3 -c 'import sys; print(f"{float(sys.argv[2]) - float(sys.argv[1]):.3f}")' "$@"; }
timed() {  # timed COMMAND...: prints the seconds it took
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >"$work/timed.out" 2>"$work/timed.err" || { cat "$work/timed.err" >&2; return 1; }
  t1=$(date +%s.%N)
  seconds "$t0" "$t1"
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END{print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

"$requests" fill 50 100

measure() {  # measure LABEL: request costs, then remote list against s3cmd
  echo "== $1"
  "$requests" latency 300
  local list_times=() lines
  for _ in $(seq "$passes"); do list_times+=("$(timed "$vxbak" remote list)"); done
  lines=$(wc -l <"$work/timed.out")
  echo "vxbak remote list, 5,000 manifests ($lines contents): median $(median "${list_times[@]}") s of $passes"
  rm -rf "$work/sync"
  mkdir -p "$work/sync"
  echo "s3cmd sync of the same manifests:  $(timed s3 sync -q "s3://$VXBAK_S3_BUCKET/hosts/" "$work/sync/") s"
  echo "s3cmd ls -r of hosts/ alone:       $(timed s3 ls -r "s3://$VXBAK_S3_BUCKET/hosts/") s"
}

measure "gateway with tcp_nodelay=1 (the fixture's setting)"
bash "$repo/scripts/s3-fixture.sh" stop-gateway "$fixture"
sed -i 's/ tcp_nodelay=1$//' "$fixture/ceph.conf"
bash "$repo/scripts/s3-fixture.sh" start-gateway "$fixture" 2>/dev/null
measure "the same gateway without tcp_nodelay"
