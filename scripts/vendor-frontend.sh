#!/usr/bin/env bash
# Fills frontend/vendor/ (never committed) with the third-party modules the frontend
# embeds, installed from the npm registry at the versions frontend/package-lock.json
# pins: the QR encoder the phone remote panel draws its address with. Runs again only
# when the package list changed. The build runs it when vendor/ is missing.
set -euo pipefail
cd "$(dirname "$0")/../frontend"
stamp=vendor/.installed
if [ -f "$stamp" ] && [ "$stamp" -nt package.json ] && [ "$stamp" -nt package-lock.json ]; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
rm -rf vendor/qrcode-generator
mkdir -p vendor/qrcode-generator
# The module carries its copyright and MIT licence notice in its header.
cp node_modules/qrcode-generator/dist/qrcode.mjs vendor/qrcode-generator/qrcode.mjs
touch "$stamp"
