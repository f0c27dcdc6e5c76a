#!/usr/bin/python3
"""The sigrok session files read back by sigrok-cli, a real client of them.

Usage: read_sigrok.py SIGROK_CLI PROGRAM DIR KBX IMAGES
Runs PROGRAM DIR (analysis_export_sample), then reads every NAME.sr with
`sigrok-cli -i NAME.sr --show` and `-O csv` against NAME.json, what the
program wrote. Then `kbx capture --format sr` and `--format txt` on a board
clocked by bus ticks, which takes the same buffer every run: the samples
sigrok-cli reads from the one equal those of the other.
"""
import json
import pathlib
import shutil
import subprocess
import sys


def sigrok(cli, path, *args):
    run = subprocess.run([cli, "-i", str(path), *args], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, f"sigrok-cli {' '.join(args)}: {run.returncode} {run.stderr}"
    return run.stdout


def shown(cli, path):
    """What --show says: 'Samplerate: 44643', '- ADC: analog', ..."""
    return [line.strip() for line in sigrok(cli, path, "--show").splitlines()]


def values(cli, path):
    """The analog values of -O csv: comments start with ';', then a line of units."""
    rows = [line for line in sigrok(cli, path, "-O", "csv").splitlines() if line and not line.startswith(";")]
    assert rows and rows[0] == "V DC", rows[:2]
    return [float(v) for v in rows[1:]]


def check_sr(cli, path, want):
    show = shown(cli, path)
    hz = int(want["rate"] + 0.5)
    assert f"Samplerate: {hz}" in show, show
    assert "- ADC: analog" in show and "Channels: 1" in show, show
    assert f"Analog sample count: {len(want['samples'])}" in show, show
    got = values(cli, path)
    assert len(got) == len(want["samples"]), len(got)
    full_scale = want["full_scale"]
    gain = {0: 1, 1: 2, 2: 4, 3: 1}[(want["aic"]["control"] >> 6) & 3]
    for i, (v, code) in enumerate(zip(got, want["samples"])):
        if full_scale is None:
            assert v == code, (i, v, code)  # codes: whole numbers that sigrok's 6 digits hold exactly
        else:
            volts = code * full_scale / 32768.0 / gain
            assert abs(v - volts) <= 5e-6 * abs(volts), (i, v, volts)  # as many digits as sigrok prints


def check_capture(cli, kbx, images, out):
    """The same buffer as sr and as txt, from two runs on a bus-clocked board."""
    for name in ("V7X.KBX", "KBXTRM.KBX"):
        shutil.copy(pathlib.Path(images) / name, out)
    for fmt in ("sr", "txt"):
        subprocess.run([kbx, "--board", "sim:clock=bus", "capture", "--aic", "loopback=0", "--format", fmt,
                        "--out", f"cap%d.{fmt}"], cwd=out, check=True, capture_output=True, timeout=120)
    want = [int(line) for line in (out / "cap1.txt").read_text().splitlines()]
    assert len(want) == 512, len(want)
    assert "Samplerate: 44643" in shown(cli, out / "cap1.sr")
    assert values(cli, out / "cap1.sr") == want


def main():
    cli, program, out, kbx, images = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3]), sys.argv[4], sys.argv[5]
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    subprocess.run([program, str(out)], check=True)
    checks = [(f"{e.stem}.sr", lambda e=e: check_sr(cli, e.with_suffix(".sr"), json.loads(e.read_text())))
              for e in sorted(out.glob("*.json"))]
    assert checks, "the program wrote nothing"
    checks.append(("kbx capture --format sr", lambda: check_capture(cli, kbx, images, out)))
    passed = failed = 0
    for name, check in checks:
        try:
            check()
            passed += 1
        except (AssertionError, ValueError, KeyError, subprocess.SubprocessError) as e:
            failed += 1
            print("%s: %r" % (name, e), file=sys.stderr)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
