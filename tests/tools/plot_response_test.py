#!/usr/bin/python3
"""Runs tools/apo-render/plot_response.py on a small response file (a 12 dB band at
1 kHz on two channels), on one with a silent channel (left out of the picture) and
on files it must refuse.

usage: /usr/bin/python3 tests/tools/plot_response_test.py PLOT_SCRIPT
"""
import math
import os
import subprocess
import sys
import tempfile


def response_csv(silent_second=False):
    lines = ["# apo-render 1.0.0 response of PlaybackMFX, 48000 Hz, 2 -> 2 channels",
             "frequency_hz,out0_db,out0_deg,out1_db,out1_deg"]
    for i in range(240):
        hz = 20.0 * 2 ** (i / 24)
        x = math.log2(hz / 1000.0)
        db = 12.0 / (1.0 + 4.0 * x * x)
        db2, deg2 = (-200.0, 97.0 * (i % 5) - 180) if silent_second else (db, -30 * x)
        lines.append(f"{hz:.3f},{db:.4f},{-30 * x:.3f},{db2:.4f},{deg2:.3f}")
    return "\n".join(lines) + "\n"


def run(script, csv_text, png):
    with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False) as f:
        f.write(csv_text)
    try:
        return subprocess.run([sys.executable, script, f.name, png], capture_output=True, text=True, timeout=120)
    finally:
        os.unlink(f.name)


def main(script):
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        png = os.path.join(d, "response.png")
        r = run(script, response_csv(), png)
        with open(png, "rb") as f:
            head = f.read(8)
        if r.returncode != 0 or head != b"\x89PNG\r\n\x1a\n" or os.path.getsize(png) < 10000:
            print(f"FAIL: a response file gives no picture (exit {r.returncode}): {r.stderr}")
            failures += 1
        # The undriven channel of a --drive measurement: named, not drawn.
        r = run(script, response_csv(silent_second=True), png)
        if r.returncode != 0 or "left out out 1" not in r.stdout or "out 0" in r.stdout.split("left out")[1]:
            print(f"FAIL: a silent channel is not left out (exit {r.returncode}): {r.stdout!r} {r.stderr!r}")
            failures += 1
        for what, text in [("empty file", ""), ("not a response", "a,b\n1,2\n"),
                           ("text in a column", "frequency_hz,out0_db,out0_deg\n20,loud,0\n")]:
            r = run(script, text, os.path.join(d, "bad.png"))
            if r.returncode != 1 or "plot_response:" not in r.stderr:
                print(f"FAIL: {what}: exit {r.returncode}, stderr {r.stderr!r}")
                failures += 1
    print("plot_response: " + ("ok" if failures == 0 else f"{failures} failed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
