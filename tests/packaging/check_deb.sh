#!/usr/bin/env bash
# Builds the Debian package as `make package` does, from the same build
# tree but into a folder of its own and compressed with gzip (xz takes
# several times longer and changes nothing this checks), and checks it: its
# name and control fields; the same files as `make install` puts below /usr,
# owned by root, with a binary that runs; a Depends field that names the
# package of every shared library the program uses, those it links
# (computed by dpkg-shlibdeps) and those the window loads at run time (named
# by hand, which is what this check guards), and that apt can satisfy here.
set -euo pipefail
build=$1 expected=$2 version=$3
source "$(dirname "$0")/common.sh"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip \
  >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; exit 1; }
deb=$out/quorrin_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$out" >&2; bad "no package named $(basename "$deb")"; finish; }

dpkg-deb -x "$deb" "$out/root"
same_files "$(sed 's|^|usr/|' "$expected" | LC_ALL=C sort)" "$out/root"
not_root=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" { print $6 }')
[ -z "$not_root" ] || bad "files not owned by root: $not_root"

got=$("$out/root/usr/bin/quorrin" version 2>&1) || bad "the packaged quorrin version failed: $got"
[ "$got" = "quorrin v$version" ] || bad "the packaged quorrin version prints \"$got\""

field() { dpkg-deb -f "$deb" "$1"; }
for want in "Package quorrin" "Version $version" "Architecture $(dpkg --print-architecture)" \
  "Section devel" "Priority optional"; do
  [ "$(field "${want%% *}")" = "${want#* }" ] || bad "${want%% *} is \"$(field "${want%% *}")\", not \"${want#* }\""
done
[[ "$(field Homepage)" == https://* ]] || bad "Homepage is not an https address: $(field Homepage)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || bad "Maintainer is not \"name <address>\": $(field Maintainer)"
[ -n "$(field Description)" ] || bad "the package has no Description"
# Installed-Size is in KiB and at least the sum of the files' sizes.
size=$(field Installed-Size)
bytes=$(find "$out/root" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
[[ "$size" =~ ^[0-9]+$ ]] && [ $((size * 1024)) -ge "$bytes" ] ||
  bad "Installed-Size $size KiB is less than the files' $bytes bytes"

depends=$(field Depends)
echo "Depends: $depends"
echo "Installed-Size: $size KiB, package: $(stat -c %s "$deb") bytes (gzip)"
# The package names in Depends, alternatives included, one a line.
depended=$(tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }')
# The window's toolkit, loaded at run time, and the keyring client; the
# HTTP, archive and digest libraries, loaded on first use. The compiler may
# build a short library name in code rather than keep it as a string, so the
# scan below cannot be relied on to see these.
for pkg in libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0 libcurl4 libarchive13 libssl3; do
  grep -qx "$pkg" <<<"$depended" || bad "Depends does not name $pkg"
done
# Library names in the binary: its DT_NEEDED entries and the names it
# passes to dlopen. The linker packs constant strings end to end, so a name
# may run straight into the next text: match names, not whole strings.
libs=$(strings -a "$out/root/usr/bin/quorrin" | grep -oE 'lib[A-Za-z0-9_+-]+(\.[A-Za-z0-9_+-]+)*\.so(\.[0-9]+)+' | LC_ALL=C sort -u)
grep -qx 'libwebkit2gtk-4.1.so.0' <<<"$libs" || bad "the binary names no WebKitGTK library; the scan is broken"
# One query for all of them (dpkg reads its whole file database each time):
# "pkg[:arch], pkg[:arch]: /path" becomes "library pkg" lines.
carriers=$(dpkg -S $(sed 's|^|*/|' <<<"$libs") 2>/dev/null |
  awk -F': ' '{ n = split($1, p, ", "); lib = $2; sub(/.*\//, "", lib)
                for (i = 1; i <= n; i++) { sub(/:.*/, "", p[i]); print lib, p[i] } }' | LC_ALL=C sort -u) || true
for lib in $libs; do
  owners=$(awk -v lib="$lib" '$1 == lib { print $2 }' <<<"$carriers")
  if [ -z "$owners" ]; then
    bad "no installed package carries $lib, so its package cannot be checked"
  elif ! grep -Fqx -f <(echo "$owners") <<<"$depended"; then
    bad "Depends names none of the packages that carry $lib: $(echo $owners)"
  fi
done
# apt resolves every name and version in Depends against this machine's
# packages (a simulation: no root needed, nothing installed).
chmod 755 "$out"
if ! sim=$(apt-get install --simulate --no-install-recommends "$deb" 2>&1); then
  bad "apt cannot install the package: $(grep -E '^(E:| )' <<<"$sim" | head -20)"
fi
finish
