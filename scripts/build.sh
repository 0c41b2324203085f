#!/usr/bin/env bash
# Configures (once) and builds LumiVane and its tests into build/. With --sanitize, builds
# the core, command and phone-server tests with ASan and UBSan into build-asan/ instead.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
targets=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  options+=(-DLUMIVANE_SANITIZE=ON)
  targets=(--target test_core test_commands test_remote)
fi
if [ ! -f "$dir/build.ninja" ]; then
  command -v ccache >/dev/null 2>&1 &&
    options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$dir" -G Ninja "${options[@]}"
fi
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
