#!/usr/bin/python3
"""Draws an apo-render --response CSV as a PNG: magnitude (dB) and phase (degrees)
per output channel over a logarithmic frequency axis.

usage: /usr/bin/python3 tools/apo-render/plot_response.py RESPONSE.csv OUT.png
(Debian: python3-matplotlib)
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402


def read(path):
    comments, rows = [], []
    with open(path, newline="") as f:
        lines = []
        for line in f:
            if line.startswith("#"):
                comments.append(line[1:].strip())
            elif line.strip():
                lines.append(line)
    reader = csv.reader(lines)
    header = next(reader)
    for r in reader:
        rows.append([float(v) for v in r])
    if not rows or header[0] != "frequency_hz" or len(header) % 2 != 1:
        raise ValueError(f"{path}: not an apo-render response file")
    return comments, header, rows


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        comments, header, rows = read(argv[1])
    except (OSError, ValueError, StopIteration) as e:
        print(f"plot_response: {e}", file=sys.stderr)
        return 1
    hz = [r[0] for r in rows]
    channels = (len(header) - 1) // 2
    fig, (mag, phase) = plt.subplots(2, 1, sharex=True, figsize=(9, 6.5))
    for c in range(channels):
        mag.semilogx(hz, [r[1 + 2 * c] for r in rows], label=f"out {c}")
        phase.semilogx(hz, [r[2 + 2 * c] for r in rows], label=f"out {c}")
    mag.set_ylabel("magnitude (dB)")
    phase.set_ylabel("phase (degrees)")
    phase.set_ylim(-185, 185)
    phase.set_xlabel("frequency (Hz)")
    for ax in (mag, phase):
        ax.grid(True, which="both", alpha=0.3)
    mag.legend(loc="best", fontsize="small")
    fig.suptitle("\n".join(comments[:3]) if comments else argv[1], fontsize="small")
    fig.tight_layout()
    fig.savefig(argv[2], dpi=100)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
