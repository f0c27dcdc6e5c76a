#!/usr/bin/env bash
# Builds the Debian packages in build/deb/ (libkbxhost1, libkbxboard1, the
# other runtime libraries, libkbxhost-dev, kbx, tramik and, when the build has
# it, python3-kbxhost), each checked by lintian, and shows their fields.
# Install the command-line tool alone with:
#   sudo apt install ./build/deb/kbx_*.deb ./build/deb/libkbxhost1_*.deb ./build/deb/libkbxboard1_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
python3 scripts/debian_packages.py build build/deb --lintian
for deb in build/deb/*.deb; do
  echo "---- $deb"
  dpkg-deb -f "$deb" Package Version Architecture Depends Installed-Size
done
