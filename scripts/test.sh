#!/usr/bin/env bash
# Builds and runs every test. --sanitize: the same in an address and
# undefined-behaviour sanitizer build (build-sanitize/).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--sanitize" ]; then
  scripts/setup.sh build-sanitize -DKBX_SANITIZE=ON -DKBX_BUILD_BENCH=OFF
  build=build-sanitize
else
  scripts/setup.sh build
  build=build
fi
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
