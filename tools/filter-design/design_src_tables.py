#!/usr/bin/env python3
"""Designs the resampler coefficient tables (Kaiser-windowed sinc) and writes them as C++.

Usage:
    python3 tools/filter-design/design_src_tables.py [OUTPUT]        # writes the header
    python3 tools/filter-design/design_src_tables.py --check OUTPUT  # exits 1 when OUTPUT differs

OUTPUT defaults to src/foundation/tables/SRCTables.h. Standard library only; the output is
deterministic (fixed parameters, fixed search grids, float32 rounding by struct).

Each table is a windowed sinc h[n] = 2 fc sinc(2 fc (n - c)) w(n) with a Kaiser window.
For every table the cut-off and the window's beta are searched so that the response meets
the table's characteristic points (-0.1 dB, -3 dB and -6 dB frequencies) while the stop band
holds the required attenuation; the measured characteristics are written beside each table.
"""

import math
import struct
import sys
from pathlib import Path


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bessel_i0(x):
    s, term, k = 1.0, 1.0, 1
    while True:
        term *= (x / (2.0 * k)) ** 2
        s += term
        if term < 1e-17 * s:
            return s
        k += 1


def kaiser_sinc(n_taps, fc, beta, lead_zero=0, trail_zero=0):
    """Symmetric windowed sinc over n_taps - lead_zero - trail_zero taps, zero-padded."""
    m = n_taps - lead_zero - trail_zero
    c = (m - 1) / 2.0
    i0b = bessel_i0(beta)
    core = []
    for n in range(m):
        x = n - c
        s = 2.0 * fc if x == 0 else math.sin(2.0 * math.pi * fc * x) / (math.pi * x)
        r = (n - c) / c if c > 0 else 0.0
        w = bessel_i0(beta * math.sqrt(max(0.0, 1.0 - r * r))) / i0b
        core.append(s * w)
    return [0.0] * lead_zero + core + [0.0] * trail_zero


def response_db(h, f):
    """Magnitude response in dB of taps h at frequency f (fraction of the filter rate)."""
    re = im = 0.0
    w = 2.0 * math.pi * f
    for n, v in enumerate(h):
        if v != 0.0:
            re += v * math.cos(w * n)
            im -= v * math.sin(w * n)
    mag = math.hypot(re, im)
    return 20.0 * math.log10(mag) if mag > 0 else -400.0


def worst_db(h, f0, f1, points):
    """Highest response in dB between f0 and f1 (dense grid)."""
    worst = -400.0
    for i in range(points + 1):
        worst = max(worst, response_db(h, f0 + (f1 - f0) * i / points))
    return worst


def crossing(h, level_db, f_lo, f_hi):
    """Frequency where the (falling) response crosses level_db, by bisection."""
    g0 = response_db(h, 0.0)
    for _ in range(40):
        mid = 0.5 * (f_lo + f_hi)
        if response_db(h, mid) - g0 > level_db:
            f_lo = mid
        else:
            f_hi = mid
    return 0.5 * (f_lo + f_hi)


def scale_to_sum(h, total):
    s = sum(h)
    return [v * total / s for v in h]


# --- the integer-ratio tables -------------------------------------------------------------

INTEGER_TABLES = [
    # name, taps, lead zeros, trail zeros, sum, (f-0.1, f-3, f-6), [(f, min attenuation dB)]
    # The half-band and quarter-band tables hold 60 dB from their last stop-band point
    # (one stage of a round trip keeps aliases and images 60 dB down).
    dict(name="kHalfBand", taps=82, lead=0, trail=0, total=1.001,
         points=(0.2333, 0.2492, 0.2550), stop=[(0.2767, 40.0), (0.2789, 60.0)]),
    dict(name="kThirdBand", taps=71, lead=0, trail=0, total=0.9997, nyquist=3,
         points=(0.1462, 0.1610, 0.1668), stop=[(0.1875, 40.0), (0.2055, 60.0)]),
    dict(name="kQuarterBand", taps=74, lead=0, trail=0, total=1.000,
         points=(0.1027, 0.1190, 0.1250), stop=[(0.1480, 40.0), (0.1501, 60.0)]),
    dict(name="kSixthBand", taps=126, lead=1, trail=1, total=1.000,
         points=(0.0633, 0.0752, 0.0793), stop=[(0.0954, 40.0), (0.0993, 60.0)]),
    # The fixed-ratio converters' own tables: 4x 60 dB down from 0.1385 (176 taps keep the
    # -3 dB and -6 dB points there); 6x a sixth-band with its centre tap 1/6, one zero behind.
    dict(name="kSrc4x", taps=176, lead=0, trail=0, total=1.001,
         points=(None, 0.125, 0.1275), stop=[(0.1385, 60.0)]),
    dict(name="kSrc6x", taps=72, lead=0, trail=1, total=1.000, nyquist=6, beta=5.65,
         points=(None, None, None), stop=[(0.1150, 60.0)]),
    dict(name="kTwelfthBand", taps=192, lead=1, trail=1, total=1.000,
         points=(0.0291, 0.0370, 0.0398), stop=[(0.0503, 40.0), (0.0527, 60.0)]),
]


def measure(h, target):
    f01 = crossing(h, -0.1, 0.0, 0.5)
    f3 = crossing(h, -3.0, 0.0, 0.5)
    f6 = crossing(h, -6.0, 0.0, 0.5)
    g0 = response_db(h, 0.0)
    att = [g0 - worst_db(h, f, 0.5, 400) for f, _ in target["stop"]]
    return f01, f3, f6, att


def fit_beta(make, f3_target, lo=1.0, hi=14.0):
    """Bisects the Kaiser beta so that the -3 dB point falls on f3_target.

    A larger beta widens the transition band, moving the -3 dB point away from the cut-off."""
    for _ in range(30):
        beta = 0.5 * (lo + hi)
        h = make(beta)
        f3 = crossing(h, -3.0, 0.0, 0.5)
        if f3 > f3_target:
            lo = beta
        else:
            hi = beta
    return 0.5 * (lo + hi)


def point_cost(h, points, stops, unit, f_hi):
    """Squared misses of the -0.1/-3/-6 dB points (in units of `unit`) plus stop-band shortfalls."""
    g0 = response_db(h, 0.0)
    c = 0.0
    for lvl, want in zip((-0.1, -3.0, -6.0), points):
        if want is not None:
            c += ((crossing(h, lvl, 0.0, f_hi) - want) / unit) ** 2
    for f, a in stops:
        got = g0 - response_db(h, f)
        if got < a + 0.5:
            c += (a + 0.5 - got) ** 2
    return c


def pattern_search(cost_of, x, steps, rounds=60):
    """Deterministic compass search over the parameter vector x."""
    best = cost_of(x)
    steps = list(steps)
    for _ in range(rounds):
        moved = False
        for i in range(len(x)):
            for sgn in (1.0, -1.0):
                y = list(x)
                y[i] += sgn * steps[i]
                c = cost_of(y)
                if c < best:
                    best, x, moved = c, y, True
                    break
        if not moved:
            steps = [s * 0.5 for s in steps]
            if max(s / abs(v) for s, v in zip(steps, x)) < 1e-5:
                break
    return x


def design_integer(target):
    """Nyquist tables keep their cut-off (fits beta on -3 dB); the others fit cut-off and beta
    to all three points under the stop-band floors."""
    taps, lead, trail = target["taps"], target["lead"], target["trail"]
    p01, p3, p6 = target["points"]
    if target.get("nyquist") and target.get("beta"):
        fc, beta = 0.5 / target["nyquist"], target["beta"]
    elif target.get("nyquist"):
        fc = 0.5 / target["nyquist"]
        beta = fit_beta(lambda b: kaiser_sinc(taps, fc, b, lead, trail), p3)
    else:
        beta0 = fit_beta(lambda b: kaiser_sinc(taps, p6, b, lead, trail), p3)
        fc, beta = pattern_search(
            lambda x: point_cost(kaiser_sinc(taps, x[0], x[1], lead, trail), target["points"],
                                 target["stop"], 0.0005, 0.5),
            [p6, beta0], [0.001, 0.5])
    h = kaiser_sinc(taps, fc, beta, lead, trail)
    if target.get("nyquist"):
        # Keep the centre tap exactly 1/N and the taps N apart from it exactly 0; the other
        # taps carry the rest of the sum.
        n = target["nyquist"]
        centre = (taps - 1) // 2
        on_grid = [abs(i - centre) % n == 0 for i in range(taps)]
        rest = sum(v for v, g in zip(h, on_grid) if not g)
        want = target["total"] - 1.0 / n
        h = [(1.0 / n if i == centre else 0.0) if on_grid[i] else v * want / rest
             for i, v in enumerate(h)]
    else:
        h = scale_to_sum(h, target["total"])
    h = [f32(v) for v in h]
    return h, fc, beta


# --- the 44100/48000 Hz polyphase prototypes ----------------------------------------------

PROTO_RATE = 160 * 44100  # = 147 * 48000

POLY_TABLES = [
    # 44100 -> 48000 Hz: 160 rows of 20; a Nyquist(160) prototype, so row 0 is a pure delay.
    dict(name="kPoly160", phases=160, per=20, fixed_fc=22050.0,
         points=(17300.0, 20850.0, 22050.0), stop=[(26950.0, 40.0), (28100.0, 60.0)]),
    # 48000 -> 44100 Hz: 147 rows of 24.
    dict(name="kPoly147", phases=147, per=24, fixed_fc=None,
         points=(17950.0, 21500.0, 22750.0), stop=[(27600.0, 40.0), (28800.0, 60.0)]),
]


def proto_taps(target, fc_hz, beta):
    """Odd-length symmetric prototype centred on a whole input sample, tap 0 zero."""
    n = target["phases"] * target["per"]
    h = kaiser_sinc(n, fc_hz / PROTO_RATE, beta, lead_zero=1)
    if target["fixed_fc"]:
        # Nyquist prototype: the zero crossings one input period apart are exact.
        centre = n // 2
        period = target["phases"]
        h = [0.0 if (i - centre) % period == 0 and i != centre else v for i, v in enumerate(h)]
    return h


def rows_of(target, proto):
    phases, per = target["phases"], target["per"]
    rows = []
    for p in range(phases):
        row = [proto[phases * t + p] * phases for t in range(per)]
        s = sum(row)
        rows.append([f32(v / s) for v in row])
    return rows


def poly_response_db(rows, phases, f_hz):
    """Response of the interleaved rows as one prototype at the prototype rate, normalised."""
    proto = [0.0] * (phases * len(rows[0]))
    for p, row in enumerate(rows):
        for t, v in enumerate(row):
            proto[phases * t + p] = v / phases
    return response_db(proto, f_hz / PROTO_RATE)


def poly_measure(target, proto):
    res = [crossing(proto, lvl, 0.0, 40000.0 / PROTO_RATE) * PROTO_RATE for lvl in (-0.1, -3.0, -6.0)]
    g0 = response_db(proto, 0.0)
    # the band that images of the input and aliases of the output come from
    att = [g0 - worst_db(proto, f / PROTO_RATE, 120000.0 / PROTO_RATE, 60) for f, _ in target["stop"]]
    far = g0 - worst_db(proto, 30000.0 / PROTO_RATE, 0.5, 400)
    return res, att, far


def design_poly(target):
    p01, p3, p6 = target["points"]
    hi = 40000.0 / PROTO_RATE
    if target["fixed_fc"]:
        fc = target["fixed_fc"]
        beta = fit_beta(lambda b: proto_taps(target, fc, b), p3 / PROTO_RATE, 4.0, 16.0)
    else:
        beta0 = fit_beta(lambda b: proto_taps(target, p6, b), p3 / PROTO_RATE, 4.0, 16.0)
        stops = [(f / PROTO_RATE, a) for f, a in target["stop"]]
        pts = [p / PROTO_RATE for p in target["points"]]
        fc, beta = pattern_search(
            lambda x: point_cost(proto_taps(target, x[0], x[1]), pts, stops, 50.0 / PROTO_RATE, hi),
            [p6, beta0], [100.0, 0.5], rounds=30)
    return proto_taps(target, fc, beta), fc, beta


# --- output --------------------------------------------------------------------------------

def c_float(v):
    if v == 0.0:
        return "0.0f"
    t = "%.9g" % v
    if "." not in t and "e" not in t:
        t += ".0"
    return t + "f"


def fmt_floats(vals, per_line=6):
    out = []
    for i in range(0, len(vals), per_line):
        out.append("    " + " ".join(c_float(v) + "," for v in vals[i:i + per_line]))
    return "\n".join(out)


def generate():
    lines = [
        "// Coefficient tables of the resampler stages and the fixed-ratio converters.",
        "// Generated by: python3 tools/filter-design/design_src_tables.py",
        "// Do not edit; change the generator and run it again.",
        "#pragma once",
        "",
        "namespace nvsrc {",
        "",
    ]
    for target in INTEGER_TABLES:
        h, fc, beta = design_integer(target)
        f01, f3, f6, att = measure(h, target)
        lines.append("// %d taps, Kaiser beta %.2f, cut-off %.4f; sum %.6f." % (len(h), beta, fc, sum(h)))
        lines.append("// -0.1 dB at %.4f, -3 dB at %.4f, -6 dB at %.4f (fractions of the filter rate);"
                     % (f01, f3, f6))
        lines.append("// " + ", ".join("%.1f dB down from %.4f" % (a, f) for (f, _), a in zip(target["stop"], att)) + ".")
        lines.append("inline constexpr int %sTaps = %d;" % (target["name"], len(h)))
        lines.append("inline constexpr float %s[%d] = {" % (target["name"], len(h)))
        lines.append(fmt_floats(h))
        lines.append("};")
        lines.append("")
    for target in POLY_TABLES:
        proto, fc, beta = design_poly(target)
        rows = rows_of(target, proto)
        flat_proto = [0.0] * (target["phases"] * target["per"])
        for p, row in enumerate(rows):
            for t, v in enumerate(row):
                flat_proto[target["phases"] * t + p] = v / target["phases"]
        (f01, f3, f6), att, far = poly_measure(target, flat_proto)
        lines.append("// %d rows of %d taps from a %d-tap prototype at %d Hz, Kaiser beta %.2f, cut-off %.0f Hz;"
                     % (target["phases"], target["per"], target["phases"] * target["per"], PROTO_RATE, beta, fc))
        lines.append("// each row sums to 1. -0.1 dB at %.0f Hz, -3 dB at %.0f Hz, -6 dB at %.0f Hz;" % (f01, f3, f6))
        lines.append("// " + ", ".join("%.1f dB down from %.0f Hz" % (a, f) for (f, _), a in zip(target["stop"], att))
                     + ", %.1f dB from 30000 Hz." % far)
        lines.append("inline constexpr int %sPhases = %d;" % (target["name"], target["phases"]))
        lines.append("inline constexpr int %sTaps = %d;" % (target["name"], target["per"]))
        lines.append("inline constexpr float %s[%d][%d] = {" % (target["name"], target["phases"], target["per"]))
        for row in rows:
            lines.append("  {")
            lines.append(fmt_floats(row))
            lines.append("  },")
        lines.append("};")
        lines.append("")
    lines.append("}  // namespace nvsrc")
    lines.append("")
    return "\n".join(lines)


def main(argv):
    root = Path(__file__).resolve().parents[2]
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    out = Path(args[0]) if args else root / "src/foundation/tables/SRCTables.h"
    text = generate()
    if check:
        if not out.exists() or out.read_text() != text:
            print("%s differs from the generator's output" % out)
            return 1
        return 0
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
