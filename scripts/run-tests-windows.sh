#!/usr/bin/env bash
# Runs the C++ tests of a Windows build tree under Wine: one prefix, made
# once in the build folder, and one wineserver kept up for the whole run
# (each test program then starts in a fraction of a second).
#   run-tests-windows.sh <build-windows> [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build-windows}" && pwd)
shift || true

export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "run-tests-windows: creating the Wine prefix in $WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi
# Wine's powershell.exe is a stub that runs nothing and succeeds: out of
# the prefix, the shell tool takes the command interpreter, as on a Windows
# without PowerShell, instead of reporting empty output for every command.
rm -f "$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe" \
  "$WINEPREFIX/drive_c/windows/syswow64/WindowsPowerShell/v1.0/powershell.exe"
# Keep the server up between the test programs; end it with the run.
wineserver -p 2>/dev/null || true  # (already up from an earlier run)
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Wine's own services start with the first program of a session and would
# inherit that program's output pipe, which ctest then waits on forever:
# start them here, on nothing.
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true

ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
