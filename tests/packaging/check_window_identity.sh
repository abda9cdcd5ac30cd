#!/usr/bin/env bash
# Starts the window under a virtual display and reads what a desktop shell
# reads to match a window to its menu entry: WM_CLASS must be the desktop
# entry's StartupWMClass and its instance part (the program name, which is
# also the Wayland application id) the entry's own name; the title is the
# entry's Name, and the window carries an icon.
set -euo pipefail
binary=$1 desktop=$2
if [ -z "${QUORRIN_IDENTITY_INSIDE:-}" ]; then
  for tool in dbus-run-session xvfb-run xwininfo xprop; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/bootstrap.sh" >&2; exit 1; }
  done
  # A display number away from the window test's (a display just stopped
  # may still be removing its socket).
  exec env QUORRIN_IDENTITY_INSIDE=1 dbus-run-session -- \
    xvfb-run -a -n $((700 + $$ % 200)) -s "-screen 0 1400x900x24" bash "$0" "$@"
fi
source "$(dirname "$0")/common.sh"

home=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY
# Under AddressSanitizer: the leak checker's stop-the-world tracer cannot run
# beside the script engine's threads at exit.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
name=$(desktop_key "$desktop" Name)
wmclass=$(desktop_key "$desktop" StartupWMClass)
id=$(basename "$desktop" .desktop)

"$binary" >"$home/out.log" 2>&1 &
pid=$!
# GTK titles its hidden client leader window too: the toplevel is the
# titled window of the normal type, once shown (the program handles SIGTERM
# from then on).
toplevel() {
  local w
  for w in $(xwininfo -root -tree | awk -v t="\"$name\":" 'index($0, t) { print $1 }'); do
    if xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_NORMAL &&
      xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      echo "$w"
      return
    fi
  done
}
wid=
for _ in $(seq 600); do
  kill -0 "$pid" 2>/dev/null || { cat "$home/out.log" >&2; echo "the window ended before it showed" >&2; exit 1; }
  wid=$(toplevel)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { cat "$home/out.log" >&2; echo "no window titled \"$name\" appeared" >&2; exit 1; }

got=$(xprop -id "$wid" WM_CLASS)
[ "$got" = "WM_CLASS(STRING) = \"$id\", \"$wmclass\"" ] ||
  bad "the window's $got does not match the entry's name $id and StartupWMClass $wmclass"
got=$(xprop -id "$wid" _NET_WM_NAME)
[ "$got" = "_NET_WM_NAME(UTF8_STRING) = \"$name\"" ] || bad "the window's title is not the entry's Name: $got"
# Taskbars and switchers pick from these; X may refuse a list that holds
# only a large icon, leaving the property empty.
got=$(xprop -id "$wid" _NET_WM_ICON | grep -Eo 'Icon \([0-9]+ x [0-9]+\)' | tr '\n' ' ' || true)
for size in "16 x 16" "32 x 32" "48 x 48"; do
  [[ "$got" == *"Icon ($size)"* ]] || bad "the window's icons (_NET_WM_ICON: $got) lack one of $size"
done

kill -TERM "$pid"
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then bad "the window did not end on SIGTERM"; fi
wait "$pid" || bad "the window ended with status $? on SIGTERM"
finish
