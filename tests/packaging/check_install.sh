#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR as `make install` does and
# checks what lands there: exactly the expected files; a stripped binary
# that runs and names the package's version; a desktop entry and AppStream
# metadata that the desktop's own validators accept and that name the
# installed icon, entry and binary; icons of the sizes their folders claim.
set -euo pipefail
build=$1 expected=$2 version=$3
source "$(dirname "$0")/common.sh"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/usr/local
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" --strip >"$stage.log" 2>&1 ||
  { cat "$stage.log" >&2; rm -f "$stage.log"; exit 1; }
rm -f "$stage.log"
root=$stage$prefix

same_files "$(sed "s|^|${prefix#/}/|" "$expected" | LC_ALL=C sort)" "$stage"

bin=$root/bin/quorrin
if readelf -S --wide "$bin" | grep -Eq '\.symtab|\.debug_'; then bad "bin/quorrin is not stripped"; fi
got=$("$bin" version 2>&1) || bad "quorrin version failed: $got"
[ "$got" = "quorrin v$version" ] || bad "quorrin version prints \"$got\", the package is $version"

desktop=$root/share/applications/quorrin.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || bad "desktop-file-validate rejects the desktop entry"
[ -z "$out" ] || bad "desktop-file-validate: $out"

metainfo=$root/share/metainfo/org.quorrin.quorrin.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" >&2 || bad "appstreamcli validate rejects the metainfo"
grep -q '<launchable type="desktop-id">quorrin.desktop</launchable>' "$metainfo" ||
  bad "the metainfo does not launch the installed desktop entry quorrin.desktop"
grep -q "<binary>quorrin</binary>" "$metainfo" || bad "the metainfo does not provide the binary quorrin"

[ "$(desktop_key "$desktop" Exec)" = quorrin ] || bad "the desktop entry does not run quorrin"
icon=$(desktop_key "$desktop" Icon)
for dir in "$root"/share/icons/hicolor/*/apps; do
  size=$(basename "$(dirname "$dir")")
  if [ "$size" = scalable ]; then
    file -b "$dir/$icon.svg" | grep -q 'SVG' || bad "hicolor/scalable has no SVG icon $icon"
  else
    file -b "$dir/$icon.png" | grep -q "PNG image data, ${size/x/ x }," ||
      bad "hicolor/$size/apps/$icon.png is not a $size PNG: $(file -b "$dir/$icon.png" 2>&1)"
  fi
done
finish
