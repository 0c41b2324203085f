#!/usr/bin/env bash
# Installs what is missing, builds, and launches LumiVane. Extra arguments go to the app
# (for example --dev to load the frontend from the development server on port 5173).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ "$(id -u)" -eq 0 ]; then
  # The web engine's sandbox cannot run as root.
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
exec build/lumivane "$@"
