#!/usr/bin/env bash
# A conversion on a disk that fills up: the older output stays as it was and
# no temporary is left. Runs on a small tmpfs in a mount namespace of its own;
# exits 77 (skipped) where the machine allows no such namespace.
#   full_disk.sh KBX IMAGE_FOLDER
set -euo pipefail
kbx=$1 images=$2
if ! unshare --user --map-root-user --mount true 2>/dev/null && ! unshare --mount true 2>/dev/null; then
  echo "no mount namespace here: skipped"; exit 77
fi
run=(unshare --mount)
unshare --mount true 2>/dev/null || run=(unshare --user --map-root-user --mount)
exec "${run[@]}" bash -s "$kbx" "$images" <<'INNER'
set -euo pipefail
kbx=$1 images=$2
disk=$(mktemp -d) notes=$(mktemp -d)
export XDG_STATE_HOME=$notes  # the side file goes there, off the full disk
mount -t tmpfs -o size=64k tmpfs "$disk" 2>/dev/null || { echo "cannot mount a tmpfs: skipped"; exit 77; }
cd "$disk"
cp "$images/KBXTRM.KBX" .
printf 'FILE2HEX\nthe older, good stream\n' > KBXTRM.hex
# full: the new stream does not fit
head -c 1000000 /dev/zero > filler 2>/dev/null || true
if "$kbx" --board none convert KBXTRM.KBX --to hex 2> "$notes/err.txt"; then
  echo "the conversion passed on a full disk"; exit 1
fi
rm -f filler
grep -q "KBXTRM.hex: No space left on device" "$notes/err.txt" || { echo "not the reason wanted: $(cat "$notes/err.txt")"; exit 1; }
[ "$(cat KBXTRM.hex)" = "$(printf 'FILE2HEX\nthe older, good stream')" ] || { echo "the older file changed"; exit 1; }
left=$(ls -A | grep -v -e '^KBXTRM.KBX$' -e '^KBXTRM.hex$' || true)
[ -z "$left" ] || { echo "left behind: $left"; exit 1; }
echo "the older output survived a full disk"
INNER
