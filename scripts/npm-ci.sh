#!/usr/bin/env bash
# npm ci in a folder when its lock file is newer than the last install.
# Shared by the bootstrap and the build, so neither installs twice.
set -euo pipefail
dir=${1:?usage: npm-ci.sh <folder>}
[ -f "$dir/package-lock.json" ] || exit 0
stamp="$dir/node_modules/.bootstrap-stamp"
if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
  echo "npm ci in $dir"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  touch "$stamp"
fi
