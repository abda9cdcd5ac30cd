# Helpers of the packaging checks: every problem is reported, then the
# check fails once at the end.
problems=0
bad() {
  echo "FAIL: $*" >&2
  problems=$((problems + 1))
}
finish() {
  if [ "$problems" -ne 0 ]; then
    echo "$problems problem(s)" >&2
    exit 1
  fi
}
# desktop_key FILE KEY: the value of KEY in the [Desktop Entry] group.
desktop_key() {
  awk -F= -v key="$2" '/^\[/ { group = $0 } group == "[Desktop Entry]" && $1 == key { sub(/^[^=]*=/, ""); print; exit }' "$1"
}
# same_files WANT_LIST ROOT: the regular files and links below ROOT, one
# relative path a line, must be exactly WANT_LIST.
same_files() {
  local got
  got=$(cd "$2" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
  if [ "$got" != "$1" ]; then
    bad "the installed files differ from the expected list (- expected, + installed):"
    diff -u <(echo "$1") <(echo "$got") | tail -n +3 >&2 || true
  fi
}
