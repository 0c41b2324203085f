#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit and integration tests,
# frontend logic under node, browser tests and the real app under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
scripts/check-layers.py
scripts/build.sh
mkdir -p test-artifacts
ctest --test-dir build --output-on-failure --timeout 900 -j 2

# The core, command, phone-server, recording, studio, main and tour tests once more under
# AddressSanitizer and UBSan.
scripts/build.sh --sanitize
ctest --test-dir build-asan -L '^(core|commands|remote|recording|studio|main|tour)$' \
  --output-on-failure --timeout 900 -j 2

# A short fuzz run of the phone server's request handling (libFuzzer, ASan and UBSan),
# from the seed requests tests/fuzz/build.sh writes; bench/ or a longer -max_total_time
# for more.
fuzzer=$(tests/fuzz/build.sh | tail -1)
"$fuzzer" -max_total_time=20 -print_final_stats=1 build/fuzz/corpus 2>&1 | tail -3
