#!/usr/bin/env bash
# Installs what the Windows cross-build and its tests under Wine need, when it
# is missing: the mingw-w64 compiler, Wine, zlib for mingw, and RE2 built for
# mingw from Debian's own source package. Idempotent: the RE2 build and the
# cpp-httplib header are kept in a cache folder keyed by their versions, so a
# second run does nothing.
#   bootstrap-windows.sh [cache-folder]   (default: ~/.cache/quorrin/windows-deps)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
cache=${1:-${QUORRIN_WINDOWS_DEPS:-$HOME/.cache/quorrin/windows-deps}}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive

packages=(
  g++-mingw-w64-x86-64-posix wine64 wine libz-mingw-w64-dev
  # the header-only libraries, shared with the Linux build
  nlohmann-json3-dev libcli11-dev libexpected-dev libfmt-dev
  # RE2's generated tables are made from these
  unicode-data python3-six perl cmake ninja-build dpkg-dev patch zip ccache
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
updated=0
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap-windows: installing ${missing[*]}"
  $SUDO apt-get update -q
  updated=1
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Source packages come from bookworm's deb-src entry.
srclist=/etc/apt/sources.list.d/quorrin-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  $SUDO tee "$srclist" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  updated=0
fi

# The versions pinned for the cross-build: bookworm's.
RE2_VERSION=20220601+dfsg-1
HTTPLIB_VERSION=0.11.4+ds-1+deb12u1
re2_prefix=$cache/re2-$RE2_VERSION
httplib_prefix=$cache/cpp-httplib-$HTTPLIB_VERSION

need_source=()
[ -f "$re2_prefix/.done" ] || need_source+=(re2)
[ -f "$httplib_prefix/.done" ] || need_source+=(cpp-httplib)
if [ ${#need_source[@]} -eq 0 ]; then
  exit 0
fi

if [ $updated -eq 0 ] && ! apt-cache showsrc re2 2>/dev/null | grep -q "^Version: $RE2_VERSION"; then
  $SUDO apt-get update -q
fi

mkdir -p "$cache/src"
work=$(mktemp -d "$cache/src/work.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ ! -f "$httplib_prefix/.done" ]; then
  (cd "$work" && apt-get source -q --download-only "cpp-httplib=$HTTPLIB_VERSION" >/dev/null \
     && dpkg-source -x --skip-patches cpp-httplib_*.dsc httplib >/dev/null)
  (cd "$work/httplib" && if [ -f debian/patches/series ]; then
     while read -r p; do [ -n "$p" ] && [ "${p#\#}" = "$p" ] && patch -p1 -s < "debian/patches/$p"; done < debian/patches/series
   fi)
  mkdir -p "$httplib_prefix/include"
  cp "$work/httplib/httplib.h" "$httplib_prefix/include/"
  touch "$httplib_prefix/.done"
fi

if [ ! -f "$re2_prefix/.done" ]; then
  (cd "$work" && apt-get source -q --download-only "re2=$RE2_VERSION" >/dev/null \
     && dpkg-source -x --skip-patches re2_*.dsc re2 >/dev/null)
  src=$work/re2
  # Debian's source leaves out three generated tables; its own build makes
  # them again from the unicode-data package, after its patch pointing the
  # generators at that package's files.
  (cd "$src" && if [ -f debian/patches/series ]; then
     while read -r p; do [ -n "$p" ] && [ "${p#\#}" = "$p" ] && patch -p1 -s < "debian/patches/$p"; done < debian/patches/series
   fi)
  (cd "$src/re2" && perl make_perl_groups.pl > perl_groups.cc \
     && python3 make_unicode_casefold.py > unicode_casefold.cc \
     && python3 make_unicode_groups.py > unicode_groups.cc)
  cmake -S "$src" -B "$work/re2-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DRE2_BUILD_TESTING=OFF -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_INSTALL_PREFIX="$re2_prefix" >/dev/null
  cmake --build "$work/re2-build" -j "$(nproc)"
  cmake --install "$work/re2-build" >/dev/null
  touch "$re2_prefix/.done"
fi
echo "bootstrap-windows: dependencies in $cache"
