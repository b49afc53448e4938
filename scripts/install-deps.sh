#!/usr/bin/env bash
# Installs everything the build, the tests and the program need on Debian 12.
# Run as root. Idempotent: quick when everything is already present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  rapidjson-dev  # the JSON benchmark's comparison only, never linked into the program
  libtomlplusplus-dev libre2-dev
  libsimdjson-dev  # its UTF-8 check only
  libzip-dev zipcmp zipmerge ziptool zlib1g-dev
  libpoppler-cpp-dev libicu-dev
  libargon2-dev libssl-dev libsodium-dev minisign
  libcurl4-openssl-dev libasio-dev libbrotli-dev brotli uuid-dev
  python3-onnx python3-numpy python3-nacl python3-cryptography
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  fonts-droid-fallback xvfb xauth dbus dbus-x11 imagemagick libxtst-dev
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  if [ "$(id -u)" != 0 ]; then
    echo "install-deps: missing packages (${missing[*]}); run as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

"$here/scripts/fetch-onnxruntime.sh"

# The page's build and test tools (esbuild, TypeScript, Preact, playwright-core)
# from ui/package-lock.json; skipped while node_modules matches the lock file.
ui="$here/ui"
if [ ! -f "$ui/node_modules/.package-lock.json" ] || [ "$ui/package-lock.json" -nt "$ui/node_modules/.package-lock.json" ]; then
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
fi
