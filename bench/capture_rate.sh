#!/usr/bin/env bash
# How close kbx capture keeps up with the board: buffers saved per second
# against the board's own rate (the ADC rate over 512 samples), on the
# simulated board in real time at the default settings. The goal is 95 %.
#   bench/capture_rate.sh [KBX] [COUNT]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kbx=$(realpath "${1:-$here/build/bin/kbx}")
count=${2:-300}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$here/images/V7X.KBX" "$here/images/KBXTRM.KBX" "$dir"
cd "$dir"
# the summary line is what kbx says it did: on stderr
summary=$("$kbx" capture --count "$count" --out c%d.txt --aic loopback=0 2>&1 >/dev/null)
echo "$summary"
rate=$(echo "$summary" | sed -n 's/.* at \([0-9.]*\) Hz .*/\1/p')
taken=$(echo "$summary" | sed -n 's/.*(\([0-9.]*\) buffers\/s).*/\1/p')
awk -v rate="$rate" -v taken="$taken" 'BEGIN {
  board = rate / 512
  printf "board %.2f buffers/s, capture %.2f buffers/s: %.1f %% (goal 95 %%)\n", board, taken, 100 * taken / board
}'
