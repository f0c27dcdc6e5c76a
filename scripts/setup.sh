#!/usr/bin/env bash
# Installs what the build needs (Debian 12), then configures and builds.
# Usage: scripts/setup.sh [BUILD_DIR] [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev
          libcli11-dev qt6-base-dev locales clang libclang-rt-14-dev libedit-dev
          libkissfft-dev pkg-config python3 clang-format clang-tidy
          desktop-file-utils appstream man-db groff-base dpkg-dev file)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
fi

build=${1:-build}
shift || true
# KBX_WERROR=ON in the environment turns warnings into errors (CI sets it).
options=("$@")
[ -n "${KBX_WERROR:-}" ] && options+=("-DKBX_WERROR=$KBX_WERROR")
if [ ! -f "$build/build.ninja" ] || ((${#options[@]})); then
  cmake -S . -B "$build" -G Ninja "${options[@]}"
fi
cmake --build "$build" --parallel
