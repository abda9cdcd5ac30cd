#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing. Idempotent
# and quick when everything is present. Works as root on a fresh Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  nlohmann-json3-dev libcurl4-openssl-dev libre2-dev libcli11-dev libarchive-dev
  zlib1g-dev libssl-dev libfmt-dev libexpected-dev libcpp-httplib-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  patch diffutils ripgrep fd-find python3 ccache
  # the window, the keyring, and the fonts the page names
  libwebkit2gtk-4.1-dev libsecret-1-dev fonts-noto-cjk fonts-noto-color-emoji
  # the tests of the window, the browser and the keyring
  xvfb xauth chromium dbus dbus-x11 gnome-keyring
  # the checks of the installed desktop files, the window's identity, and the package
  desktop-file-utils appstream dpkg-dev file x11-utils
  # renders the page's icon from its SVG source (web/public)
  librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js may come from another packaging that bundles npm; only ask apt for
# it when the commands are missing.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm dependencies of the tests and of the page, installed from their lock files.
for dir in tests/npm web; do
  bash scripts/npm-ci.sh "$dir"
done
