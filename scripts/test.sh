#!/usr/bin/env bash
# The one command that installs what is missing, builds and runs every test:
#   scripts/test.sh           everything (what CI runs): the Linux legs, then
#                             the 32-bit Windows build and its tests under Wine
#   scripts/test.sh --linux   the Linux leg only, without sanitizers, for a quick check
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
[ "${1:-}" = "--linux" ] && quick=1

bash scripts/install-deps.sh
# libcurl for the fleet commands; Ceph's S3 gateway and s3cmd for their tests.
bash scripts/install-deps-fleet.sh

echo "== Linux build and tests"
bash scripts/build.sh linux
ctest --test-dir build/linux --output-on-failure

[ "$quick" = 1 ] && exit 0

echo "== AddressSanitizer/UndefinedBehaviorSanitizer build and tests"
bash scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure

if [ -n "$(ls fuzz/*.cpp 2>/dev/null)" ]; then
  echo "== Fuzz targets (bounded time)"
  bash scripts/build.sh fuzz
  bash scripts/fuzz.sh 60
fi

echo "== Windows build (32-bit, MinGW-w64) and tests under Wine"
bash scripts/install-deps-windows.sh
bash scripts/build-windows-deps.sh
bash scripts/build.sh windows
source scripts/wine-env.sh
# Stop the persistent wineserver this leg starts, however the tests end.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
vx_wine_ready
ctest --test-dir build/windows --output-on-failure
