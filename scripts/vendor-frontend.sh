#!/usr/bin/env bash
# Fills frontend/vendor/ (never committed) with the third-party modules the frontend
# embeds, installed from the npm registry at the versions frontend/package-lock.json
# pins: the QR encoder the phone remote panel draws its address with, and the person
# segmentation library of the presenter camera (its script, models and WebAssembly
# files, loaded from vendor/selfie_segmentation/ by file name). Runs again only
# when the package list changed; the build runs it at every configure.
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
rm -rf vendor/selfie_segmentation
mkdir -p vendor/selfie_segmentation
# Only the files the library loads at run time (Apache-2.0, see its package.json).
for f in node_modules/@mediapipe/selfie_segmentation/*; do
  case "$f" in
    *.js | *.wasm | *.data | *.tflite | *.binarypb) cp "$f" vendor/selfie_segmentation/ ;;
  esac
done
touch "$stamp"
