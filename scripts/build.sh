#!/usr/bin/env bash
# Configures and builds one flavour of the project, warnings as errors.
#   scripts/build.sh [linux|release|release-clang|asan|fuzz|windows]   (default: linux)
# release and release-clang are optimised builds (-O3) with GCC and Clang, as
# someone building from source makes them. windows cross-builds 32-bit
# Windows binaries with MinGW-w64; it needs scripts/install-deps-windows.sh
# and scripts/build-windows-deps.sh first. Build trees go to build/<flavour>.
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-linux}
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
case "$flavour" in
  linux) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  release) args=(-DCMAKE_BUILD_TYPE=Release) ;;
  release-clang) args=(-DCMAKE_BUILD_TYPE=Release "${clang[@]}") ;;
  asan) args=(-DCMAKE_BUILD_TYPE=Debug -DVXBAK_SANITIZE=ON -DVXBAK_BENCH=OFF) ;;
  fuzz) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVXBAK_FUZZ=ON "${clang[@]}") ;;
  windows) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac

cmake -S . -B "build/$flavour" -G Ninja -DVXBAK_WERROR=ON "${args[@]}"
cmake --build "build/$flavour" --parallel "$(nproc)"
