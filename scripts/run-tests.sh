#!/usr/bin/env bash
# Runs every test of a build tree: the C++ tests through ctest, then the
# page's tests when the page exists.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
if [ -f web/package.json ] && [ -d web/node_modules ]; then
  (cd web && npm test --silent)
fi
