#!/usr/bin/env bash
# Installs what LumiVane needs to build, run and test on Debian 12, skipping what is
# already there. Runs as root, or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git ccache
  googletest libgtest-dev nlohmann-json3-dev libssl-dev libcurl4-openssl-dev
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  libx11-dev libxtst-dev libxfixes-dev libxcb1-dev zlib1g-dev libpng-dev libsecret-1-dev
  # tools the app runs
  ffmpeg poppler-utils xdg-utils espeak-ng
  # speech to text on this computer (the recogniser and its US English model) and the
  # Festival voice the local narration and its tests use
  pocketsphinx pocketsphinx-en-us libpocketsphinx-dev libsphinxbase-dev festival festvox-us-slt-hts
  # tests: a display, X tools, a browser, node
  xvfb xauth xdotool x11-utils xclip xterm chromium nodejs npm
  # a window manager and a sound server (its microphone) for the real-window takes
  openbox wmctrl pulseaudio pulseaudio-utils
  dbus libglib2.0-bin python3 python3-gi fonts-dejavu-core
  # a standard SSDP client to check discovery against (gssdp-discover); clang's libFuzzer
  gupnp-tools clang-16 libclang-rt-16-dev
  # the key store's tests: a private session bus with a real Secret Service
  dbus-x11 gnome-keyring libsecret-tools
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  # node may come from elsewhere than Debian's packages; any node 18+ with npm will do
  if { [ "$p" = nodejs ] || [ "$p" = npm ]; } && command -v "${p/nodejs/node}" >/dev/null 2>&1; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm modules of the browser and end-to-end tests, only when their list changed.
if [ -f tests/e2e/package.json ]; then
  stamp=tests/e2e/node_modules/.lumivane-installed
  if [ ! -f "$stamp" ] || [ tests/e2e/package.json -nt "$stamp" ] ||
     { [ -f tests/e2e/package-lock.json ] && [ tests/e2e/package-lock.json -nt "$stamp" ]; }; then
    (cd tests/e2e && npm install --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi

# Third-party frontend modules embedded with the app (frontend/vendor/).
scripts/vendor-frontend.sh
