#!/usr/bin/env bash
# Builds and starts the scope on the simulated board. Extra arguments go to
# the program (for instance --board parport).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cd build/bin
exec ./kbx reset "$@"
