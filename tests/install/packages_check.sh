#!/usr/bin/env bash
# The Debian packages as a user installs them: built from the build into a
# scratch folder, each file in one package, the dependencies each one needs
# and no more (kbx pulls in no window toolkit), and kbx run from the
# packages' own files, unpacked, in a folder that holds no image.
# Usage: packages_check.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR
set -euo pipefail
build=$1 source=$2 work=$3

fail() { echo "packages_check: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/elsewhere"
python3 "$source/scripts/debian_packages.py" "$build" "$work/deb" > "$work/build.log" 2>&1 \
  || { cat "$work/build.log" >&2; fail "the packages were not built"; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb() { echo "$work/deb/$1_${version}_${arch}.deb"; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
# a package's files, read whole (grep -q on a pipe would cut dpkg-deb short)
holds() { local list; list=$(dpkg-deb -c "$(deb "$1")"); grep -Eq "$2" <<< "$list"; }
for p in libkbxhost1 libkbxboard1 libkbxhost-dev kbx tramik; do
  [ -f "$(deb "$p")" ] || fail "no package $p"
done

# a library per runtime package, named after its SONAME, with its shlibs and the loader's trigger
for p in libkbxhost1 libkbxboard1; do
  lib=${p%1}
  holds "$p" "usr/lib/$lib.so.1 -> " || fail "$p holds no $lib.so.1"
  ! holds "$p" "usr/lib/$lib.so -> " || fail "$p holds the development link $lib.so"
  [ "$(dpkg-deb -I "$(deb "$p")" shlibs)" = "$lib 1 $p (>= $version)" ] || fail "$p's shlibs: $(dpkg-deb -I "$(deb "$p")" shlibs)"
  [ "$(dpkg-deb -I "$(deb "$p")" triggers)" = "activate-noawait ldconfig" ] || fail "$p does not run ldconfig"
done
holds libkbxhost-dev "usr/include/kbxhost.h$" || fail "libkbxhost-dev holds no kbxhost.h"
holds libkbxhost-dev "usr/lib/libkbxhost.so -> " || fail "libkbxhost-dev holds no libkbxhost.so"
holds libkbxhost-dev "usr/lib/.*/pkgconfig/kbxhost.pc$" || fail "libkbxhost-dev holds no kbxhost.pc"
grep -qF "libkbxhost1 (= $version)" <<< "$(field libkbxhost-dev Depends)" || fail "libkbxhost-dev: $(field libkbxhost-dev Depends)"
for p in kbx tramik; do
  holds "$p" "usr/bin/$p$" || fail "$p holds no usr/bin/$p"
  holds "$p" "usr/share/man/man1/$p.1.gz$" || fail "$p holds no man page"
done

# kbx needs the libraries, those it opens when first used too (the shell's
# line editor, the session file's zip), and no window toolkit, desktop or graphics
kbx_depends=$(field kbx Depends)
for needed in "libkbxhost1 (>= $version)" "libkbxboard1 (>= $version)" libedit2 libzip4; do
  [[ $kbx_depends == *"$needed"* ]] || fail "kbx does not depend on $needed: $kbx_depends"
done
for p in kbx libkbxhost1 libkbxboard1; do
  if grep -Eiq 'qt|libx11|libgl|libegl|wayland|systemd|xkb' <<< "$(field "$p" Depends)"; then
    fail "$p depends on a window toolkit or a desktop: $(field "$p" Depends)"
  fi
done
grep -q "libqt6widgets6" <<< "$(field tramik Depends)" || fail "tramik does not name Qt: $(field tramik Depends)"

# the Python module, when the build made one: in Debian's module folder, with NumPy and the libraries
if [ -d "$build/python/kbxhost" ]; then
  [ -f "$(deb python3-kbxhost)" ] || fail "no package python3-kbxhost"
  holds python3-kbxhost "usr/lib/python3/dist-packages/kbxhost/_kbxhost\\.cpython-[^/]*\\.so$" || fail "python3-kbxhost holds no module"
  py_depends=$(field python3-kbxhost Depends)
  for needed in python3-numpy "libkbxhost1 (>= $version)"; do
    [[ $py_depends == *"$needed"* ]] || fail "python3-kbxhost does not depend on $needed: $py_depends"
  done
fi

# kbx from the unpacked packages alone: its libraries, its images
root=$work/root
for p in kbx libkbxhost1 libkbxboard1; do dpkg-deb -x "$(deb "$p")" "$root"; done
cd "$work/elsewhere"
export XDG_STATE_HOME=$work/state LD_LIBRARY_PATH=$root/usr/lib
unset KBX_IMAGE_DIR
[ "$("$root/usr/bin/kbx" --version)" = "kbx $version" ] || fail "kbx --version: $("$root/usr/bin/kbx" --version)"
"$root/usr/bin/kbx" attach > attach.txt || fail "the packaged kbx cannot attach"
grep -q "^SIZELOC " attach.txt || fail "kbx attach shows no kernel symbols: $(cat attach.txt)"
[ -z "$(ls -A)" ] || [ "$(ls -A)" = attach.txt ] || fail "kbx left files where it ran: $(ls -A)"
echo "packages_check: $(ls "$work/deb" | wc -l) packages, split and whole"
