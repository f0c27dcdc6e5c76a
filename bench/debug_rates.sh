#!/usr/bin/env bash
# kbx watch of 32 words and kbx graph of 512 words on FIRDEMO.KBX, on a
# simulated board paced like a real printer port (1 us an access). The goals
# are 10 rounds a second and 20 reads a second.
#   bench/debug_rates.sh [KBX] [PACE_NS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kbx=$(realpath "${1:-$here/build/bin/kbx}")
pace=${2:-1000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$here/images/V7X.KBX" "$here/images/FIRDEMO.KBX" "$dir"
cd "$dir"
items=$(for i in $(seq 0 31); do printf 'INBUF+%d:int32 ' $((i * 2)); done)  # none adjacent: 32 reads a round
printf 'load FIRDEMO.KBX\nrun\nwatch --count 100 --interval 0 %s\ngraph INBUF 512 --format int32 --count 100 --out g%%d.csv\n' \
  "$items" | "$kbx" --board "sim:pace=$pace" shell 2>&1 >/dev/null | grep -E 'rounds/s' || true
# what a command did, its rate among it, is said on stderr
printf 'load FIRDEMO.KBX\nrun\ngraph INBUF 512 --format int32 --count 100 --out h%%d.csv\n' \
  | "$kbx" --board "sim:pace=$pace" shell 2>&1 >/dev/null | grep -E 'reads/s'
