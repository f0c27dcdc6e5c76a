#!/usr/bin/env bash
# Installs what the build needs (Debian 12), then configures and builds.
# Usage: scripts/setup.sh [--target T]... [BUILD_DIR] [extra cmake options...]
# --target builds only T and what it needs (scripts/run.sh: the window alone).
set -euo pipefail
cd "$(dirname "$0")/.."

# What the build uses, each found the way the build finds it, and the Debian
# package that brings it. A package's dpkg status says nothing of that (a
# half-configured one is still there), so it is not asked.
requirements=(
  "command:g++:g++" "command:cmake:cmake" "command:ninja:ninja-build" "command:pkg-config:pkg-config"
  "command:python3:python3" "command:clang:clang" "command:clang-format:clang-format"
  "command:clang-tidy:clang-tidy" "command:desktop-file-validate:desktop-file-utils"
  "command:appstreamcli:appstream" "command:man:man-db" "command:groff:groff-base"
  "command:dpkg-shlibdeps:dpkg-dev" "command:file:file" "command:lintian:lintian" "command:chrpath:chrpath"
  "header:gtest/gtest.h:libgtest-dev" "header:gmock/gmock.h:libgmock-dev"
  "header:benchmark/benchmark.h:libbenchmark-dev" "header:CLI/CLI.hpp:libcli11-dev"
  "header:histedit.h:libedit-dev" "header:curses.h:libncurses-dev" "header:kissfft/kiss_fftr.h:libkissfft-dev"
  "cmake:Qt6Widgets:qt6-base-dev" "file:/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a:libclang-rt-14-dev"
  "file:/usr/share/i18n/locales/de_DE:locales"
  "file:/usr/lib/*/cmake/libzip/libzip-config.cmake:libzip-dev" "command:sigrok-cli:sigrok-cli"
  "file:/usr/lib/cmake/pybind11/pybind11Config.cmake:pybind11-dev" "file:/usr/include/python3.*/Python.h:python3-dev"
  "python:numpy:python3-numpy" "python:pytest:python3-pytest"
)
found() {
  local kind=${1%%:*} rest=${1#*:}
  local what=${rest%:*}
  case $kind in
    command) command -v "$what" > /dev/null ;;
    header) [ -f "/usr/include/$what" ] ;;
    cmake) compgen -G "/usr/lib/*/cmake/$what/${what}Config.cmake" > /dev/null ;;
    file) compgen -G "$what" > /dev/null ;;
    python) /usr/bin/python3 -c "import $what" 2> /dev/null ;;  # the interpreter the build uses
  esac
}
missing=()
for r in "${requirements[@]}"; do
  found "$r" || missing+=("${r##*:}")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
fi

targets=()
while [ "${1:-}" = "--target" ]; do
  targets+=(--target "$2")
  shift 2
done
build=${1:-build}
shift || true
# KBX_WERROR=ON in the environment turns warnings into errors (CI sets it).
options=("$@")
[ -n "${KBX_WERROR:-}" ] && options+=("-DKBX_WERROR=$KBX_WERROR")
if [ ! -f "$build/build.ninja" ] || ((${#options[@]})); then
  cmake -S . -B "$build" -G Ninja "${options[@]}"
fi
cmake --build "$build" --parallel "${targets[@]}"
