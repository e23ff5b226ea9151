#!/usr/bin/env bash
# The console's browser tests: a headless browser, its driver and the Python
# client that steers it. Only the tests need them, not the program.
set -euo pipefail
source "$(dirname "$0")/packages.sh"
vx_install_packages chromium chromium-driver python3-selenium
