#!/usr/bin/env bash
# Benchmark of `vxbak push` against `s3cmd put` of the same archives to the
# same gateway (a single-node Ceph cluster started here, stopped by its pids):
# 100 backups of 1 MiB and 10 of 100 MiB (content that does not compress),
# pushed with --jobs 8, against s3cmd putting the same archive files 8 at a
# time; then a second push of the same quarantine, which finds nothing new.
# Each pass uses fresh buckets; the figures are medians of the passes, and the
# ratios are taken between the medians of one run.
#   bench/fleet_push_bench.sh [VXBAK_PROGRAM] [PASSES]
set -euo pipefail
repo=$(realpath "$(dirname "$0")/..")
vxbak=$(realpath "${1:-$repo/build/linux/bin/vxbak}")
passes=${2:-5}
"$vxbak" push --help >/dev/null 2>&1 || { echo "$vxbak has no push command" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vxbak-fleet-bench.XXXXXX")
fixture="$work/s3"
trap 'bash "$repo/scripts/s3-fixture.sh" stop "$fixture"; rm -rf "$work"' EXIT
start=$(date +%s.%N)
bash "$repo/scripts/s3-fixture.sh" start "$fixture" $$ 2>/dev/null
ready=$(date +%s.%N)
# shellcheck disable=SC1091
source "$fixture/s3.env"
s3() { s3cmd -c "$VXBAK_S3CMD_CONFIG" "$@"; }

# Resident memory of the cluster's three daemons, in MiB.
cluster_rss() {
  local total=0 pid
  for name in mon osd radosgw; do
    pid=$(cat "$fixture/pids/$name")
    total=$((total + $(awk '/^VmRSS/{print $2}' "/proc/$pid/status")))
  done
  echo $((total / 1024))
}
idle_rss=$(cluster_rss)
peak_file="$work/peak"
echo "$idle_rss" >"$peak_file"
( while sleep 0.2; do
    now=$(cluster_rss 2>/dev/null) || break
    [ "$now" -gt "$(cat "$peak_file")" ] && echo "$now" >"$peak_file"
  done ) &
sampler=$!

echo "== making the quarantine: 100 x 1 MiB and 10 x 100 MiB"
data="$work/data"
mkdir -p "$work/files"
for i in $(seq 100); do head -c 1048576 /dev/urandom >"$work/files/small-$i.exe"; done
for i in $(seq 10); do head -c 104857600 /dev/urandom >"$work/files/large-$i.exe"; done
for f in "$work"/files/*.exe; do
  "$vxbak" --data-dir "$data" backup "$f" --threat Bench.Sample --level 1 >/dev/null
  rm -f "$f"
done
archives=("$data"/VradQuarantine/*.zqb)
total_mib=$(du -cm "${archives[@]}" | tail -1 | cut -f1)
echo "${#archives[@]} archives, $total_mib MiB"

seconds() { python3 -c 'import sys; print(f"{float(sys.argv[2]) - float(sys.argv[1]):.3f}")' "$@"; }
timed() {  # timed COMMAND...: prints the seconds it took
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/timed.err" || { cat "$work/timed.err" >&2; return 1; }
  t1=$(date +%s.%N)
  seconds "$t0" "$t1"
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END{print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

push_times=() again_times=() s3cmd_times=()
for pass in $(seq "$passes"); do
  export VXBAK_S3_BUCKET="bench-push-$pass"
  s3 mb "s3://$VXBAK_S3_BUCKET" >/dev/null
  push_times+=("$(timed env VXBAK_HOST_ID=bench "$vxbak" --data-dir "$data" push --jobs 8)")
  again_times+=("$(timed env VXBAK_HOST_ID=bench "$vxbak" --data-dir "$data" push --jobs 8)")
  s3 mb "s3://bench-s3cmd-$pass" >/dev/null
  s3cmd_times+=("$(timed bash -c 'printf "%s\n" "${@:2}" | xargs -P 8 -I{} s3cmd -q -c "$VXBAK_S3CMD_CONFIG" put {} "s3://$1/archives/"' _ "bench-s3cmd-$pass" "${archives[@]}")")
  echo "pass $pass: push ${push_times[-1]} s, second push ${again_times[-1]} s, s3cmd put ${s3cmd_times[-1]} s"
done
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true

push=$(median "${push_times[@]}")
again=$(median "${again_times[@]}")
s3cmd_put=$(median "${s3cmd_times[@]}")
echo
echo "archives: ${#archives[@]} ($total_mib MiB); medians of $passes passes"
echo "vxbak push --jobs 8:       $push s"
echo "s3cmd put, 8 in parallel:  $s3cmd_put s"
echo "second push (nothing new): $again s"
python3 - "$push" "$s3cmd_put" "$again" <<'PY'
import sys
push, s3cmd, again = map(float, sys.argv[1:])
print(f"push / s3cmd put:          {push / s3cmd:.2f} x   (at most 1.0, target 0.5)")
print(f"second push / first push:  {100 * again / push:.1f} %  (at most 5 %)")
PY
echo "gateway start to a bucket: $(seconds "$start" "$ready") s"
echo "cluster memory: idle $idle_rss MiB, peak $(cat "$peak_file") MiB (resident, monitor + OSD + gateway)"
