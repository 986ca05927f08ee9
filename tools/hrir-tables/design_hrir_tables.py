#!/usr/bin/python3
"""Builds the head-related impulse-response tables of the spatial algorithms from measured data.

Usage:
    /usr/bin/python3 tools/hrir-tables/design_hrir_tables.py [--sofa FILE] [OUTDIR]
    /usr/bin/python3 tools/hrir-tables/design_hrir_tables.py --check [--sofa FILE] [OUTDIR]

OUTDIR defaults to src/spatial/tables; it receives KemarHrir.h and HrtfRecords.h. With --check
nothing is written and the exit status is 1 when a committed header differs from what the
generator makes. Needs numpy and h5py (Debian: python3-numpy, python3-h5py) and the SOFA file
that Debian's libmysofa1 installs (default /usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa).

Source data
-----------
The measured responses are the MIT Media Lab KEMAR head-related impulse responses
(Bill Gardner and Keith Martin, "HRTF Measurements of a KEMAR Dummy-Head Microphone",
MIT Media Lab Perceptual Computing Technical Report #280, 1994), normal pinna, in the SOFA
conversion shipped with libmysofa: 44100 Hz, 512 taps, 16-bit values, 5-degree azimuth steps
at elevation 0. SOFA azimuths count counter-clockwise (+30 is on the left); the tables here
count clockwise (+30 is on the right). The set is built from one ear and mirrored, so a source
at +a on the right has the right ear's response of the SOFA source at 360 - a and the left
ear's response of the SOFA source at 360 - a; the generator checks the mirror symmetry.

KemarHrir.h: the onset-aligned measured responses
-------------------------------------------------
For every azimuth 0, 5, ... 180 degrees on the right-hand side, at elevation 0: the near (right)
and far (left) ear responses, cut at 44100 Hz to 256 taps starting kLead = 4 samples before the
near ear's onset (the first sample whose magnitude reaches a tenth of that ear's peak), so that
the about 30-55 samples of measurement delay before the sound reaches the head are gone while
the far ear keeps its interaural delay. 256 taps keep more than 99.5 % of each response's energy.
The taps are the measured 16-bit values unchanged (Q15). Beside each pair stand the onsets of
both ears in samples from the start of the cut. The same is given at 48000 Hz for the four
azimuths of the virtual-speaker records (0, 30, 100, 150), resampled from the 512-tap
measurements with a Kaiser-windowed sinc (beta 8, 64 input taps, cut-off 20.9 kHz) and cut to
279 taps the same way; these values are rounded to Q15.

HrtfRecords.h: the 25-tap records of the HRTF render engine
-----------------------------------------------------------
Two tables of eight 108-byte records (44100 Hz, then 48000 Hz); record s belongs to loudspeaker
s of the 7.1 layout and the records of the pairs (0, 1), (2, 3), (4, 5), (6, 7) are equal. Each
describes a source on the right: response A is the far (left) ear, response B the near (right)
ear. The measurement azimuths are 30, 0, 150 and 100 degrees (the record of the side pair
carries 99, the direction it stands for; the grid's nearest measurement is 100). The integer
interaural delays are those of the engine's layout: (A, B) = (11, 0), (0, 0), (13, 0), (28, 0)
at 44100 Hz and (12, 0), (0, 0), (14, 0), (31, 0) at 48000 Hz. Because the engine applies those
delays itself, each ear's taps are cut at that ear's own onset (kRecordLead = 2 samples before
it): the 25 taps hold the response, not the measurement delay. The last 6 taps are faded out
with a half Hann window. One gain per rate scales all records so that speech panned to the
centre of a stereo pair (the same signal on the front-left and front-right loudspeakers) keeps
its loudness: the mean power response of the near plus the delayed far ear of the 30-degree
record, times the engine's output factor 1.1875, is 1 over 100 Hz .. 4 kHz (64 frequencies
spaced evenly on a logarithmic scale, so that each octave of the voice counts alike). The
measurements are not equalised for the ear canal: the near ear keeps its resonance near 3 kHz.
The taps are rounded to Q15.

Everything is deterministic: no random numbers, fixed lengths, round-half-even to integers.
"""

import sys
from pathlib import Path

import h5py
import numpy as np

DEFAULT_SOFA = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"
ROOT = Path(__file__).resolve().parents[2]
DEFAULT_OUT = ROOT / "src" / "spatial" / "tables"

FS44 = 44100
FS48 = 48000
TAPS44 = 256
TAPS48 = 279
LEAD = 4
ONSET_FRACTION = 0.1
AZ44 = list(range(0, 181, 5))
AZ48 = [0, 30, 100, 150]

RECORD_TAPS = 25
RECORD_LEAD = 2
RECORD_FADE = 6
OUTPUT_FACTOR = 1.1875
# (record azimuth, measurement azimuth, far-ear delay at 44100 Hz, at 48000 Hz)
SPEAKERS = [(30, 30, 11, 12), (0, 0, 0, 0), (150, 150, 13, 14), (99, 100, 28, 31)]
LOUDNESS_BAND = (100.0, 4000.0)


def load(sofa):
    f = h5py.File(sofa, "r")
    rate = float(f["Data.SamplingRate"][0])
    if rate != FS44:
        raise SystemExit(f"expected {FS44} Hz, the file has {rate}")
    pos = np.asarray(f["SourcePosition"][:], dtype=np.float64)
    ir = np.asarray(f["Data.IR"][:], dtype=np.float64)
    table = {}
    for i, (az, el, _) in enumerate(pos):
        if abs(el) < 1e-6 and abs(az - round(az)) < 1e-6:
            table[int(round(az)) % 360] = ir[i]
    return table


def right_side(table, az):
    """(near, far) ears of a source at az degrees on the right (clockwise)."""
    m = table[(360 - az) % 360]
    mirror = table[az % 360]
    if not (np.array_equal(m[0], mirror[1]) and np.array_equal(m[1], mirror[0])):
        raise SystemExit(f"the measurement at {az} degrees is not mirror-symmetric")
    return m[1].copy(), m[0].copy()


def onset(x):
    a = np.abs(x)
    return int(np.argmax(a >= ONSET_FRACTION * a.max()))


def cut(x, start, n):
    out = np.zeros(n)
    seg = x[start:start + n]
    out[:len(seg)] = seg
    return out


def resample_44_to_48(x):
    """Band-limited interpolation of a 44100 Hz response onto the 48000 Hz grid."""
    half = 32
    beta = 8.0
    fc = 20900.0 / FS44  # cut-off as a fraction of the input rate
    n_out = int(np.ceil(len(x) * FS48 / FS44))
    n = np.arange(len(x))
    y = np.zeros(n_out)
    for m in range(n_out):
        t = m * FS44 / FS48
        d = t - n
        sel = np.abs(d) < half
        dd = d[sel]
        win = np.i0(beta * np.sqrt(np.clip(1.0 - (dd / half) ** 2, 0.0, 1.0))) / np.i0(beta)
        y[m] = np.sum(x[sel] * 2.0 * fc * np.sinc(2.0 * fc * dd) * win)
    return y


def q15(x):
    v = np.rint(np.asarray(x) * 32768.0)
    if v.max() > 32767 or v.min() < -32768:
        raise SystemExit("a value does not fit Q15")
    return v.astype(np.int64)


def aligned(near, far, taps):
    n0 = onset(near)
    start = n0 - LEAD
    return cut(near, start, taps), cut(far, start, taps), LEAD, onset(far) - start


def records_for(rate, responses):
    """responses: measurement azimuth -> (near, far) at this rate. Returns (rows, gain, report)."""
    fade = 0.5 * (1.0 + np.cos(np.pi * (np.arange(RECORD_FADE) + 1) / (RECORD_FADE + 1)))
    raw = []
    for rec_az, meas_az, d44, d48 in SPEAKERS:
        near, far = responses[meas_az]
        pair = []
        for ear in (far, near):
            h = cut(ear, onset(ear) - RECORD_LEAD, RECORD_TAPS)
            h[-RECORD_FADE:] *= fade
            pair.append(h)
        raw.append((rec_az, d44 if rate == FS44 else d48, pair[0], pair[1]))
    # Loudness reference: the 30-degree pair with its far ear delayed as the engine does.
    _, delay, a, b = raw[0]
    ears = np.zeros(RECORD_TAPS + delay)
    ears[:RECORD_TAPS] += b
    ears[delay:delay + RECORD_TAPS] += a
    f = np.geomspace(LOUDNESS_BAND[0], LOUDNESS_BAND[1], 64)
    n = np.arange(len(ears))
    p = np.abs(np.exp(-2j * np.pi * np.outer(f, n) / rate) @ ears) ** 2
    gain = 1.0 / (OUTPUT_FACTOR * np.sqrt(np.mean(p)))
    rows = []
    for rec_az, delay, a, b in raw:
        rows.append((rec_az, 0, delay, 0, q15(a * gain), q15(b * gain)))
    return rows, gain


def fmt_ints(vals, indent="      ", per_line=16):
    vals = [int(v) for v in vals]
    lines = []
    for i in range(0, len(vals), per_line):
        lines.append(indent + ", ".join(str(v) for v in vals[i:i + per_line]) + ",")
    return "\n".join(lines)


HEADER = """// {what}
// Generated by: /usr/bin/python3 tools/hrir-tables/design_hrir_tables.py
// from the MIT KEMAR measurements (Gardner and Martin, MIT Media Lab, 1994) in the SOFA file
// of libmysofa. Do not edit; change the generator and run it again.
"""


def kemar_header(m44, m48):
    out = [HEADER.format(what="Onset-aligned measured head-related impulse responses, elevation 0.")]
    out.append("""#pragma once

#include <cstdint>

namespace nvspatial {

// The near (right) and far (left) ear responses of a source at `azimuth` degrees on the
// right-hand side (0 ahead, 90 right, 180 behind), Q15 (value / 32768). Both ears start
// at the same sample, kKemarLead samples before the near ear's onset, so the far ear carries
// the interaural delay; nearOnset and farOnset are each ear's onset in samples from the
// start. A source on the left has the same pair with the ears exchanged.
template <int N>
struct TKemarHrir {
  std::int16_t azimuth;
  std::int16_t nearOnset;
  std::int16_t farOnset;
  std::int16_t nearEar[N];
  std::int16_t farEar[N];
};
""")
    out.append(f"inline constexpr int kKemarLead = {LEAD};")
    for name, rate, taps, rows in (("44", FS44, TAPS44, m44), ("48", FS48, TAPS48, m48)):
        step = "every 5 degrees from 0 to 180" if name == "44" else "0, 30, 100 and 150 degrees"
        out.append(f"\n// {rate} Hz, {taps} taps, {step}.")
        out.append(f"inline constexpr int kKemarRate{name} = {rate};")
        out.append(f"inline constexpr int kKemarTaps{name} = {taps};")
        out.append(f"inline constexpr int kKemarCount{name} = {len(rows)};")
        out.append(f"inline constexpr TKemarHrir<{taps}> kKemarHrir{name}[{len(rows)}] = {{")
        for az, no, fo, near, far in rows:
            out.append(f"  {{{az}, {no}, {fo},\n    {{\n{fmt_ints(near)}\n    }},\n    {{\n{fmt_ints(far)}\n    }}}},")
        out.append("};")
    out.append("\n}  // namespace nvspatial\n")
    return "\n".join(out)


def records_header(r44, g44, r48, g48):
    out = [HEADER.format(what="25-tap head-related responses of the eight virtual loudspeakers of the HRTF render engine.")]
    out.append(f"""#pragma once

#include <cstdint>

namespace nvspatial {{

// One loudspeaker's responses for a source on the right-hand side, 108 bytes: response A is
// the far (left) ear, delayed by delayA samples; response B the near (right) ear, delayed by
// delayB. Taps in Q15 (value / 32768), each ear cut at its own onset. azimuth and elevation
// (degrees, positive to the right) name the measurement and are not read.
struct SHrtfRecord {{
  std::int16_t azimuth;
  std::int16_t elevation;
  std::int16_t delayA;
  std::int16_t delayB;
  std::int16_t a[25];
  std::int16_t b[25];
}};
static_assert(sizeof(SHrtfRecord) == 108);

inline constexpr int kHrtfRecordTaps = 25;
inline constexpr int kHrtfRecordsPerRate = 8;

// Records 0..7 for 44100 Hz (gain {g44:.6f}), then 8..15 for 48000 Hz (gain {g48:.6f}).
inline constexpr SHrtfRecord kHrtfRecords[16] = {{""")
    for rows in (r44, r48):
        for rec in rows:
            az, el, da, db, a, b = rec
            for _ in range(2):
                out.append(f"  {{{az}, {el}, {da}, {db},\n    {{\n{fmt_ints(a, per_line=13)}\n    }},\n"
                           f"    {{\n{fmt_ints(b, per_line=13)}\n    }}}},")
    out.append("};\n\n}  // namespace nvspatial\n")
    return "\n".join(out)


def generate(sofa):
    table = load(sofa)
    m44, m48 = [], []
    full48 = {}
    for az in AZ44:
        near, far = right_side(table, az)
        for x in (near, far):
            if not np.array_equal(np.rint(x * 32768.0), x * 32768.0):
                raise SystemExit("the measured values are not 16-bit")
        n, f, no, fo = aligned(near, far, TAPS44)
        m44.append((az, no, fo, q15(n), q15(f)))
        if az in AZ48:
            full48[az] = (resample_44_to_48(near), resample_44_to_48(far))
    for az in AZ48:
        near, far = full48[az]
        n, f, no, fo = aligned(near, far, TAPS48)
        m48.append((az, no, fo, q15(n), q15(f)))
    resp44 = {az: right_side(table, az) for az in AZ48}
    r44, g44 = records_for(FS44, resp44)
    r48, g48 = records_for(FS48, full48)
    return {"KemarHrir.h": kemar_header(m44, m48), "HrtfRecords.h": records_header(r44, g44, r48, g48)}


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    sofa = DEFAULT_SOFA
    if "--sofa" in args:
        i = args.index("--sofa")
        sofa = args[i + 1]
        del args[i:i + 2]
    outdir = Path(args[0]) if args else DEFAULT_OUT
    files = generate(sofa)
    status = 0
    for name, text in files.items():
        path = outdir / name
        if check:
            if not path.exists() or path.read_text() != text:
                print(f"{path} differs from the generator's output", file=sys.stderr)
                status = 1
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
