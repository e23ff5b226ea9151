#!/usr/bin/env bash
# Benchmarks of the whole store against the standard tools, in one command:
#   bash scripts/bench.sh [--quick] [--passes N]
# Installs what is missing, builds, runs bench_store in a folder on the normal
# disk (a new folder in build/bench, or in $VXBAK_BENCH_DIR) and again in /dev/shm (skipped
# with VXBAK_BENCH_SHM=0 or when /dev/shm is no tmpfs with 4 GiB free),
# prints the table, and writes docs/performance.md (its store section) and
# docs/performance-store.png. --quick uses smaller counts and sizes, for
# trying the runner out; its figures are not the benchmark's.
set -euo pipefail
cd "$(dirname "$0")/.."

options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) options+=(--quick) ;;
    --passes) options+=(--passes "$2"); shift ;;
    *) echo "usage: scripts/bench.sh [--quick] [--passes N]" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/install-deps.sh
bash scripts/install-bench-deps.sh
bash scripts/build.sh linux

bin=build/linux/bin
results=build/bench
disk_base=${VXBAK_BENCH_DIR:-$PWD/build/bench}
mkdir -p "$results" "$disk_base"
disk_work=$(mktemp -d "$disk_base/work.XXXXXX")
host=()
[ -x "$bin/vxbak" ] && host=(--host "$PWD/$bin/vxbak")

shm_work=""
if [ "${VXBAK_BENCH_SHM:-1}" != 0 ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] &&
   [ "$(df --output=avail -B1G /dev/shm | tail -1)" -ge 4 ]; then
  shm_work=$(mktemp -d /dev/shm/vxbak-bench.XXXXXX)
fi
cleanup() {
  rm -rf "$disk_work"
  [ -n "$shm_work" ] && rm -rf "$shm_work"
  return 0
}
trap cleanup EXIT

machine=$results/machine.tsv
load() { cut -d' ' -f1-3 /proc/loadavg; }
disk_device=$(df --output=source,fstype "$disk_work" | tail -1 | tr -s ' ')
{
  printf 'date\t%s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
  printf 'command\t%s\n' "bash scripts/bench.sh${options[*]:+ ${options[*]}}"
  printf 'commit\t%s\n' "$(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet HEAD 2>/dev/null || echo ' with local changes')"
  printf 'cpu\t%s\n' "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  printf 'cores\t%s\n' "$(nproc)"
  printf 'memory\t%s\n' "$(free -h | awk '/^Mem:/ {print $2}')"
  printf 'disk\t%s\n' "$disk_work on $disk_device (every commit and archive synchronised to it)"
  [ -n "$shm_work" ] && printf 'shm\t%s\n' "/dev/shm (tmpfs, memory): synchronisation costs nothing there"
  printf 'load_start\t%s\n' "$(load)"
} > "$machine"

echo "== store benchmark on the disk: $disk_work" >&2
"$bin/bench_store" "${options[@]}" "${host[@]}" "$disk_work" "$results/disk"
shm_results=""
if [ -n "$shm_work" ]; then
  echo "== store benchmark on /dev/shm: $shm_work" >&2
  "$bin/bench_store" "${options[@]}" "${host[@]}" "$shm_work" "$results/shm"
  shm_results=$results/shm
fi
printf 'load_end\t%s\n' "$(load)" >> "$machine"

mkdir -p docs
gnuplot -e "disk='$results/disk'; shm='$shm_results'; output='docs/performance-store.png'" bench/store_plot.gp
python3 bench/store_report.py "$results/disk" "$shm_results" "$machine" performance-store.png docs/performance.md
