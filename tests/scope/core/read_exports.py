#!/usr/bin/python3
"""Reads the exported buffers back with the standard csv and wave readers.

Usage: read_exports.py PROGRAM DIR
Runs PROGRAM DIR (analysis_export_sample), then checks every NAME.txt,
NAME.csv and NAME.wav in DIR against NAME.json, what the program wrote.
"""
import csv
import json
import math
import pathlib
import shutil
import struct
import subprocess
import sys
import wave


def check_txt(path, want):
    text = path.read_text(encoding="ascii")
    assert text.endswith("\n"), "the last sample ends its line"
    assert [int(line) for line in text.splitlines()] == want["samples"]


def check_csv(path, want):
    with path.open(newline="", encoding="ascii") as f:
        lines = f.read().splitlines()
    comments = [line for line in lines if line.startswith("#")]
    assert lines[: len(comments)] == comments, "the comments open the file"
    # '# rate_hz=...' and '# aic TA=.. TB=.. ...', then '# full_scale_v=...'
    rate_line = comments[0].removeprefix("# ")
    key, value = rate_line.split("=")
    assert key == "rate_hz", rate_line
    rate = float(value)
    assert rate == want["rate"], (rate, want["rate"])
    words = comments[1].removeprefix("# ").split()
    assert words[0] == "aic", comments[1]
    aic = {k: int(v) for k, v in (w.split("=") for w in words[1:])}
    want_aic = dict(want["aic"])
    assert aic == want_aic, (aic, want_aic)
    full_scale = want["full_scale"]
    if full_scale is None:
        assert len(comments) == 2, comments
    else:
        assert comments[2] == "# full_scale_v=" + repr(full_scale), comments[2]

    rows = list(csv.DictReader(lines[len(comments):]))
    columns = ["index", "time_s", "code"] + ([] if full_scale is None else ["volts"])
    assert list(rows[0].keys()) == columns, list(rows[0].keys())
    assert len(rows) == len(want["samples"]), len(rows)
    for i, (row, code) in enumerate(zip(rows, want["samples"])):
        assert int(row["index"]) == i, row
        assert int(row["code"]) == code, (row, code)
        assert abs(float(row["time_s"]) - i / rate) <= 5e-10, (row, i / rate)
        if full_scale is not None:
            assert float(row["volts"]) == code * full_scale / 32768.0, (row, code)


def check_wav(path, want):
    with wave.open(str(path), "rb") as w:
        assert w.getnchannels() == 1, w.getnchannels()
        assert w.getsampwidth() == 2, w.getsampwidth()
        assert w.getcomptype() == "NONE", w.getcomptype()
        hz = math.floor(want["rate"] + 0.5)
        assert w.getframerate() == hz, (w.getframerate(), hz)
        n = w.getnframes()
        assert n == len(want["samples"]), n
        frames = w.readframes(n)
    assert list(struct.unpack("<%dh" % n, frames)) == want["samples"]


def main():
    program, out = sys.argv[1], pathlib.Path(sys.argv[2])
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    subprocess.run([program, str(out)], check=True)
    sets = sorted(out.glob("*.json"))
    assert sets, "the program wrote nothing"
    passed = failed = 0
    for expectation in sets:
        want = json.loads(expectation.read_text())
        for check, ext in ((check_txt, ".txt"), (check_csv, ".csv"), (check_wav, ".wav")):
            path = expectation.with_suffix(ext)
            try:
                check(path, want)
                passed += 1
            except (AssertionError, ValueError, KeyError, IndexError, wave.Error) as e:
                failed += 1
                print("%s: %r" % (path.name, e), file=sys.stderr)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
