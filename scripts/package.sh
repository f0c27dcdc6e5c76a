#!/usr/bin/env bash
# Builds the Debian package in build/ (tramik_VERSION_ARCH.deb, dependencies
# computed from the binaries) and shows its control fields and its files.
# Install it with: sudo apt install ./build/tramik_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
rm -f build/tramik_*.deb
(cd build && cpack -G DEB > cpack.log 2>&1) || { cat build/cpack.log >&2; exit 1; }
deb=$(ls build/tramik_*.deb)
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"
echo "built $deb"
