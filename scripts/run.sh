#!/usr/bin/env bash
# Builds and starts the scope (on the simulated board unless --board says
# otherwise). Arguments go to the program, for instance --board parport.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cd build/bin  # the programs load V7X.KBX and KBXTRM.KBX from the current folder
exec ./tramik "$@"
