#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit and integration tests,
# frontend logic under node, browser tests and the real app under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
scripts/build.sh
mkdir -p test-artifacts
ctest --test-dir build --output-on-failure --timeout 900 -j 2

# The core, command and phone-server tests once more under AddressSanitizer and UBSan.
scripts/build.sh --sanitize
ctest --test-dir build-asan -L '^(core|commands|remote)$' --output-on-failure --timeout 900 -j 2
