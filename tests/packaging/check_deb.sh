#!/usr/bin/env bash
# Builds the Debian package as `make package` does, into a folder of its
# own, and checks it: its name, the same files as `make install` puts below
# /usr, owned by root, and a Depends field that names the package of every
# shared library the program uses, those it links (computed by
# dpkg-shlibdeps) and those the window loads at run time (named by hand,
# which is what this check guards).
set -euo pipefail
build=$1 expected=$2 version=$3
source "$(dirname "$0")/common.sh"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; exit 1; }
deb=$out/quorrin_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$out" >&2; bad "no package named $(basename "$deb")"; finish; }

dpkg-deb -x "$deb" "$out/root"
same_files "$(sed 's|^|usr/|' "$expected" | LC_ALL=C sort)" "$out/root"
not_root=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" { print $6 }')
[ -z "$not_root" ] || bad "files not owned by root: $not_root"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
echo "Installed-Size: $(dpkg-deb -f "$deb" Installed-Size) KiB"
# The package names in Depends, alternatives included, one a line.
depended=$(tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }')
# Library names in the binary: its DT_NEEDED entries and the names it
# passes to dlopen.
libs=$(strings -a "$out/root/usr/bin/quorrin" | grep -E '^lib[A-Za-z0-9_.+-]+\.so\.[0-9]+$' | LC_ALL=C sort -u)
grep -qx 'libwebkit2gtk-4.1.so.0' <<<"$libs" || bad "the binary names no WebKitGTK library; the scan is broken"
for lib in $libs; do
  owners=$(dpkg -S "*/$lib" 2>/dev/null | sed 's|: /.*||' | tr ',' '\n' | sed 's/^ *//; s/:.*//' | LC_ALL=C sort -u) || true
  if [ -z "$owners" ]; then
    bad "no installed package carries $lib, so its package cannot be checked"
  elif ! grep -Fqx -f <(echo "$owners") <<<"$depended"; then
    bad "Depends names none of the packages that carry $lib: $(echo $owners)"
  fi
done
finish
