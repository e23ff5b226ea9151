#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's private prefix; the
# Windows build's test emulator, so that ctest runs the tests as on Linux.
#   scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
# Wine passes on only the low 8 bits of the program's exit code, so programs
# whose result matters exit with 0 or 1 (the test runner does).
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
vx_wine_ready
exec wine "$@"
