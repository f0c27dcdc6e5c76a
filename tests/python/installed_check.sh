#!/usr/bin/env bash
# kbxhost as installed: cmake --install into a scratch prefix, then the
# package imported from the site folder there, from a folder without images,
# with nothing of the build tree on any path: it finds libkbxsession through
# its run path and the images in the prefix's data folder.
#   installed_check.sh BUILD_DIR SCRATCH_DIR PYTHON
set -euo pipefail
build=$1 work=$2 python=$3
fail() { echo "installed_check: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/elsewhere"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log" >&2; fail "cmake --install failed"; }
init=$(find "$prefix" -path '*/kbxhost/__init__.py')
[ -n "$init" ] || fail "no kbxhost package under $prefix"
site=$(dirname "$(dirname "$init")")
expected=$prefix/$("$python" "$(dirname "$0")/../../python/site_dir.py" "$prefix")
[ "$site" = "$expected" ] || fail "kbxhost went to $site, not the interpreter's $expected"
cd "$work/elsewhere"
env -u LD_LIBRARY_PATH -u KBX_IMAGE_DIR PYTHONPATH="$site" "$python" - "$prefix" <<'PY' || fail "the installed package does not work"
import sys, kbxhost
prefix = sys.argv[1]
assert kbxhost.__file__.startswith(prefix), kbxhost.__file__
with kbxhost.open("sim:clock=bus") as board:
    board.poke(0x809F00, [5, 6])
    assert list(board.peek(0x809F00, 2)) == [5, 6]
    buffer = board.capture()
    assert buffer.program == prefix + "/share/tramik/KBXTRM.KBX", buffer.program
    assert kbxhost.measure(buffer)["frequency_hz"] is not None
PY
echo "installed_check: kbxhost imports and captures from $site"
