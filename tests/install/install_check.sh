#!/usr/bin/env bash
# The installed tree as a user meets it: installs the build into a scratch
# prefix, builds the C consumer against the installed library (through
# pkg-config and through find_package), runs the installed kbx from a folder
# that holds no image, and validates the desktop entry, the metainfo and the
# man pages with their own tools.
# Usage: install_check.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR C_COMPILER CONFIGURED_PREFIX
set -euo pipefail
build=$1 source=$2 work=$3 cc=$4 configured=$5

fail() { echo "install_check: $*" >&2; exit 1; }
for tool in pkg-config:pkg-config desktop-file-validate:desktop-file-utils appstreamcli:appstream man:man-db; do
  command -v "${tool%%:*}" > /dev/null || fail "${tool%%:*} is missing (Debian package ${tool#*:}; scripts/setup.sh installs it)"
done

rm -rf "$work"
mkdir -p "$work/elsewhere"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log" >&2; fail "cmake --install failed"; }

# Nothing from the build tree or the environment may help the installed files.
unset KBX_IMAGE_DIR LD_LIBRARY_PATH
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name kbxhost.pc)")
consumer=$source/tests/c_header/c_consumer.c

# ---- the C consumer through pkg-config ----
libdir=$(pkg-config --variable=libdir kbxhost)
[ "$(realpath "$(pkg-config --variable=imagedir kbxhost)")" = "$(realpath "$prefix/share/tramik")" ] \
  || fail "pkg-config's imagedir is $(pkg-config --variable=imagedir kbxhost), not $prefix/share/tramik"
[ "$(pkg-config --modversion kbxhost)" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] \
  || fail "pkg-config's version of kbxhost: $(pkg-config --modversion kbxhost)"
read -r -a flags <<< "$(pkg-config --cflags --libs kbxboard)"
"$cc" -std=c99 -pedantic -Wall -Werror "$consumer" -o "$work/consumer-pc" "${flags[@]}" -Wl,-rpath,"$libdir" \
  || fail "the consumer does not build through pkg-config (${flags[*]})"
"$work/consumer-pc" || fail "the consumer built through pkg-config fails"
# built without the run path, it does not start until the loader is told where the library lies
"$cc" -std=c99 "$consumer" -o "$work/consumer-norpath" "${flags[@]}" || fail "the consumer does not build without a run path"
if "$work/consumer-norpath" 2> /dev/null; then fail "a program without a run path found a private prefix's library"; fi
LD_LIBRARY_PATH=$libdir "$work/consumer-norpath" || fail "LD_LIBRARY_PATH=$libdir does not start the consumer"
# the library names the folder of the images it was installed with
printf '#include <stdio.h>\n#include "kbxhost.h"\nint main(void) { return puts(kbx_image_dir()) < 0; }\n' > "$work/image_dir.c"
"$cc" -std=c99 "$work/image_dir.c" -o "$work/image_dir" "${flags[@]}" -Wl,-rpath,"$libdir" || fail "kbx_image_dir does not build"
[ "$(realpath "$("$work/image_dir")")" = "$(realpath "$prefix/share/tramik")" ] \
  || fail "kbx_image_dir() names $("$work/image_dir"), not $prefix/share/tramik"

# ---- the C consumer through find_package(kbxhost) ----
mkdir -p "$work/cmake-consumer"
cat > "$work/cmake-consumer/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.24)
project(consumer C)
find_package(kbxhost 1.0 REQUIRED)
add_executable(consumer "$consumer")
set_target_properties(consumer PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_link_libraries(consumer PRIVATE kbxhost::kbxhost kbxhost::kbxboard)
EOF
if ! { cmake -S "$work/cmake-consumer" -B "$work/cmake-consumer/build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
         -DCMAKE_PREFIX_PATH="$prefix" && cmake --build "$work/cmake-consumer/build"; } > "$work/cmake-consumer.log" 2>&1; then
  cat "$work/cmake-consumer.log" >&2
  fail "the consumer does not build through find_package(kbxhost)"
fi
"$work/cmake-consumer/build/consumer" || fail "the consumer built through find_package fails"

# ---- the installed programs, from a folder without images ----
for program in kbx tramik; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not installed"
  if ldd "$prefix/bin/$program" | grep -q "not found"; then
    fail "$program does not find its libraries: $(ldd "$prefix/bin/$program" | grep "not found")"
  fi
done
cd "$work/elsewhere"
export XDG_STATE_HOME=$work/state
"$prefix/bin/kbx" attach > attach.txt || fail "kbx attach failed"
grep -q "^SIZELOC " attach.txt || fail "kbx attach shows no kernel symbols: $(cat attach.txt)"
"$prefix/bin/kbx" capture --count 1 > capture.txt || fail "kbx capture failed"
[ "$(wc -l < cap1.txt)" -eq 512 ] || fail "cap1.txt holds $(wc -l < cap1.txt) samples, not 512"
# the scope image came from the installed data folder (DASMFILE.FIL names the
# last image loaded), and the side file lies in the state folder, not here
side=$XDG_STATE_HOME/tramik/DASMFILE.FIL
[ ! -e DASMFILE.FIL ] || fail "kbx left DASMFILE.FIL in the folder it ran from"
loaded=$(cut -d' ' -f1 "$side")
[ "$(realpath "$loaded")" = "$(realpath "$prefix/share/tramik/KBXTRM.KBX")" ] \
  || fail "the scope image was not the installed one: $(cat "$side")"
"$prefix/bin/kbx" --help > help.txt
grep -qF "$prefix/share/tramik (installed data)" help.txt || fail "kbx --help does not name the data folder"
! grep -qF "$configured/share/tramik" help.txt || fail "the installed kbx --help names the build's own prefix $configured"
"$prefix/bin/kbx" peek --help > peek-help.txt
! grep -qF "installed data" peek-help.txt || fail "kbx peek --help lists the image folders"
# a start in a folder that cannot be written works
mkdir -p "$work/readonly" && chmod 555 "$work/readonly"
(cd "$work/readonly" && "$prefix/bin/kbx" capture --count 1 --out - > "$work/readonly.txt") \
  || fail "kbx capture does not start in a folder that cannot be written"
QT_QPA_PLATFORM=offscreen "$prefix/bin/tramik" --help > tramik-help.txt 2> /dev/null || fail "tramik --help failed"
grep -qF "$prefix/share/tramik" tramik-help.txt || fail "tramik --help does not name the data folder"

# ---- the desktop entry, its icon and the metainfo ----
desktop=$prefix/share/applications/tramik.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate: $desktop"
icon=$(sed -n 's/^Icon=//p' "$desktop")
grep -q "<svg" "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" 2> /dev/null || fail "no scalable icon named $icon"
appstreamcli validate --no-net "$prefix"/share/metainfo/*.metainfo.xml || fail "appstreamcli validate"
appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli validate-tree: the metainfo and the desktop entry disagree"

# ---- the man pages render without a warning ----
for page in "$prefix"/share/man/man1/kbx.1.gz "$prefix"/share/man/man1/tramik.1.gz; do
  [ -f "$page" ] || fail "no man page $page"
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" > "$work/page.txt" 2> "$work/page.err" || fail "man -l $page failed"
  [ ! -s "$work/page.err" ] || fail "man -l $page: $(cat "$work/page.err")"
  grep -q "^NAME" "$work/page.txt" || fail "man -l $page renders no NAME section"
done
echo "install_check: the installed tree under $prefix works"
