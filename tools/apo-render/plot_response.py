#!/usr/bin/python3
"""Draws an apo-render --response CSV as a PNG: magnitude (dB) and phase (degrees)
per output channel over a logarithmic frequency axis. Channels that are silent
(below -100 dB at every frequency, such as the undriven channel of --drive) are
left out and named in the title.

usage: /usr/bin/python3 tools/apo-render/plot_response.py RESPONSE.csv OUT.png
(Debian: python3-matplotlib)
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402

SILENT_DB = -100.0  # apo-render writes -200 dB where a channel carries nothing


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
    # A silent channel's phase is noise and its magnitude a floor: it would only hide the others.
    silent = [c for c in range(channels) if max(r[1 + 2 * c] for r in rows) <= SILENT_DB]
    shown = [c for c in range(channels) if c not in silent]
    if silent:
        names = ", ".join(f"out {c}" for c in silent)
        print(f"plot_response: left out {names}: silent (below {SILENT_DB:g} dB everywhere)")
        comments = comments[:2] + [f"silent, not drawn: {names}"]
    fig, (mag, phase) = plt.subplots(2, 1, sharex=True, figsize=(9, 6.5))
    for c in shown:
        mag.semilogx(hz, [r[1 + 2 * c] for r in rows], label=f"out {c}")
        phase.semilogx(hz, [r[2 + 2 * c] for r in rows], label=f"out {c}")
    mag.set_ylabel("magnitude (dB)")
    phase.set_ylabel("phase (degrees)")
    phase.set_ylim(-185, 185)
    phase.set_xlabel("frequency (Hz)")
    for ax in (mag, phase):
        ax.grid(True, which="both", alpha=0.3)
    if shown:
        mag.legend(loc="best", fontsize="small")
    fig.suptitle("\n".join(comments[:3]) if comments else argv[1], fontsize="small")
    fig.tight_layout()
    fig.savefig(argv[2], dpi=100)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
