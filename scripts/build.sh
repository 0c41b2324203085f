#!/usr/bin/env bash
# Configures (once) and builds LumiVane and its tests into build/, with any warning in our
# own code an error (the sanitizers' instrumentation adds warnings of its own, so the
# sanitizer build reports them without stopping). With --sanitize, builds the tests of the core, the command layer and
# the phone server, the recording, studio and main folders (and the tour's, where that
# folder exists) with ASan and UBSan into build-asan/ instead.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
sanitize=false
werror=ON
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  options+=(-DLUMIVANE_SANITIZE=ON)
  sanitize=true
  werror=OFF
fi
options+=(-DLUMIVANE_WERROR=$werror)
if [ ! -f "$dir/build.ninja" ] || ! grep -q "^LUMIVANE_WERROR:BOOL=$werror\$" "$dir/CMakeCache.txt"; then
  command -v ccache >/dev/null 2>&1 &&
    options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$dir" -G Ninja "${options[@]}"
fi
targets=()
if $sanitize; then
  # Only the test programs that this tree defines (a folder without tests has none).
  defined=$(ninja -C "$dir" -t targets all | cut -d: -f1)
  # (the lumivane command too: the recording tests run its --invoke as a separate process)
  for t in lumivane test_core test_commands test_remote test_recording test_studio test_main test_tour; do
    grep -qx "$t" <<<"$defined" && targets+=(--target "$t")
  done
fi
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
