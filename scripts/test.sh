#!/usr/bin/env bash
# The one command that installs what is missing, builds and runs every test:
#   scripts/test.sh           everything (what CI runs): the Linux legs, the
#                             optimised builds with GCC and Clang, the demo
#                             from a clean clone on a fresh Debian root, the
#                             fuzz targets, then the 32-bit Windows build and
#                             its tests under Wine
#   scripts/test.sh --linux   the Linux leg only, without sanitizers, for a quick check
# Every test case is a ctest entry of its own on the Linux legs; they run in
# parallel (VXBAK_TEST_JOBS, default 8), each with its own temporary drive.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
[ "${1:-}" = "--linux" ] && quick=1
jobs=${VXBAK_TEST_JOBS:-8}

bash scripts/install-deps.sh
# libcurl for the fleet commands; Ceph's S3 gateway and s3cmd for their tests.
bash scripts/install-deps-fleet.sh
# A headless browser for the console's page tests.
bash scripts/install-deps-console.sh

echo "== Linux build and tests"
bash scripts/build.sh linux
ctest --test-dir build/linux --output-on-failure -j "$jobs"

[ "$quick" = 1 ] && exit 0

echo "== AddressSanitizer/UndefinedBehaviorSanitizer build and tests"
bash scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

# A plain Release build is what someone building from source makes; -O3
# brings warnings of its own.
for flavour in release release-clang; do
  echo "== Release build ($flavour) and tests"
  bash scripts/build.sh "$flavour"
  ctest --test-dir "build/$flavour" --output-on-failure -j "$jobs"
done

echo "== The main job from a clean clone on a fresh Debian root (debootstrap)"
bash tests/fresh/demo_on_fresh_debian.sh

echo "== Fuzz targets (bounded time)"
bash scripts/build.sh fuzz
bash scripts/fuzz.sh 60

echo "== Windows build (32-bit, MinGW-w64) and tests under Wine"
bash scripts/install-deps-windows.sh
bash scripts/build-windows-deps.sh
bash scripts/build.sh windows
source scripts/wine-env.sh
# Stop the persistent wineserver this leg starts, however the tests end.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
vx_wine_ready
ctest --test-dir build/windows --output-on-failure
