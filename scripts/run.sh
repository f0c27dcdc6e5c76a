#!/usr/bin/env bash
# Builds and starts the scope (on the simulated board unless --board says
# otherwise). Arguments go to the program, for instance --board parport.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cd build/bin  # the images lie here, and the loader leaves DASMFILE.FIL in the current folder
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "tramik: no desktop session (DISPLAY is not set); run it from one." >&2
  echo "Without one, the headless capture records the scope:" >&2
  echo "  (cd build/bin && ./kbx capture --count 3 --out cap%d.txt)" >&2
  exit 1
fi
exec ./tramik "$@"
