#!/usr/bin/env python3
"""kbxhost from Python against its goals, on the simulated board:

- board.capture() in a loop, in real time at the default settings with the
  analog input (as bench/capture_rate.sh runs kbx capture): buffers taken
  per second against the board's own rate (the ADC rate over 512 samples);
  the goal is 95 %.
- board.peek(addr, 256) against the same kbx_session_peek called from C
  (capi_bench): the goal is within 10 %.

    bench/python_bench.py [BUILD_DIR] [BUFFERS]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import timeit

here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "build"))
buffers = int(sys.argv[2]) if len(sys.argv) > 2 else 300
sys.path.insert(0, os.path.join(build, "python"))
import kbxhost  # noqa: E402 (from the build tree)

scratch = tempfile.mkdtemp()
os.chdir(scratch)

# ---- the capture rate ----
with kbxhost.open("sim") as board:
    board.set_aic(loopback=0)
    board.capture()  # the scope program started, the first buffer
    start = time.perf_counter()
    for _ in range(buffers):
        board.capture()
    taken = buffers / (time.perf_counter() - start)
    own = board.rate / kbxhost.SAMPLES
print(f"capture: board {own:.2f} buffers/s, board.capture() {taken:.2f} buffers/s: "
      f"{100 * taken / own:.1f} % (goal 95 %)")

# ---- peek 256 words: Python against C ----
# In turns, C then Python, the best of a few short runs each: whatever else
# the machine does then weighs on both alike, and each turn gives a ratio.
def c_call_us(words):
    run = subprocess.run([os.path.join(build, "bin", "capi_bench"), "--benchmark_format=json",
                          f"--benchmark_filter=BM_Peek/{words}/", "--benchmark_repetitions=3",
                          "--benchmark_min_time=0.1"], capture_output=True, text=True, check=True)
    return min(b["real_time"] for b in json.loads(run.stdout)["benchmarks"] if b.get("run_type") == "iteration")


def python_call_us(board, words, c_us):
    number = max(1, int(0.1e6 / c_us))
    return min(timeit.repeat(lambda: board.peek(0x809A00, words), number=number, repeat=3)) / number * 1e6


with kbxhost.open("sim:state=kernel") as board:
    board.peek(0x809A00, 256)  # the bring-up, once
    for words in (256, 1):
        turns = []
        for _ in range(9):
            c_us = c_call_us(words)
            turns.append((c_us, python_call_us(board, words, c_us)))
        c_us = statistics.median(c for c, _ in turns)
        python_us = statistics.median(p for _, p in turns)
        ratio = statistics.median(p / c for c, p in turns)
        goal = " (goal within 10 %)" if words == 256 else " (Python's own cost alone)"
        print(f"peek {words}: C {c_us:.2f} us, Python {python_us:.2f} us (medians of {len(turns)} turns): "
              f"{100 * (ratio - 1):+.1f} %{goal}")
shutil.rmtree(scratch, ignore_errors=True)
