#!/usr/bin/env bash
# kbx shell fed one poke line of 125000 and of 500000 words: the time should
# grow as the words do (4x), not as their square (16x).
#   bench/shell_poke.sh [KBX]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kbx=$(realpath "${1:-$here/build/bin/kbx}")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for n in 125000 500000; do
  { printf 'poke 0x809C00'; for _ in $(seq "$n"); do printf ' 1'; done; printf '\n'; } >"$dir/p$n.txt"
done
farm-bench -n 5 --vs "sh -c 'exec \"$kbx\" --board sim:state=kernel shell <\"$dir/p125000.txt\" >/dev/null'" -- \
  sh -c "exec \"$kbx\" --board sim:state=kernel shell <\"$dir/p500000.txt\" >/dev/null"
