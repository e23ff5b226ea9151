#!/usr/bin/env bash
# The one command that installs what is missing, builds and runs every test:
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --linux   the Linux leg only, without sanitizers, for a quick check
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
[ "${1:-}" = "--linux" ] && quick=1

bash scripts/install-deps.sh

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
