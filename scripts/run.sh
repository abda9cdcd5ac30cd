#!/usr/bin/env bash
# `make run`: the desktop window when there is a display, else (or when the
# window cannot open) the page served to a browser. Arguments after the
# build folder go to the program as they are.
set -uo pipefail
build=${1:-build}
shift || true
bin="$build/quorrin"
if [ $# -gt 0 ]; then
  exec "$bin" "$@"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$bin"
  status=$?
  # 1: the window could not open (its libraries, the display): use a browser.
  [ "$status" -ne 1 ] && exit "$status"
  echo "run: the window did not open; serving the page to a browser instead" >&2
fi
exec "$bin" serve --open
