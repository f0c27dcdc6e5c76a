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
# whole processes, taking turns, so that both meet the same machine
python3 - "$kbx" "$dir" <<'EOF'
import statistics, subprocess, sys, time
kbx, folder = sys.argv[1], sys.argv[2]
times = {n: [] for n in (125000, 500000)}
for _ in range(5):
    for n, t in times.items():
        with open(f"{folder}/p{n}.txt", "rb") as lines:
            start = time.perf_counter()
            subprocess.run([kbx, "--board", "sim:state=kernel", "shell"], stdin=lines, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            t.append(time.perf_counter() - start)
for n, t in times.items():
    print(f"poke of {n} words: median {statistics.median(t) * 1000:8.1f} ms")
ratio = statistics.median(times[500000]) / statistics.median(times[125000])
print(f"500000 / 125000: {ratio:.2f} (linear: 4, quadratic: 16)")
EOF
