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

Diffuse-field equalisation
--------------------------
The raw measurements carry what every direction shares: the measuring loudspeaker's weak low
end and the ear-canal resonance near 3 kHz. Both spatial paths would colour the programme with
them (thin bass, a forward upper midrange). So, as binaural renderers do, every response is
first divided by the diffuse-field response: the power average over all 710 measured
directions and both ears (EQ_FFT-point spectra), smoothed over a third of an octave, set to
0 dB on average over 250 Hz .. 1 kHz, its gain bounded to +18 dB (below about 40 Hz the
loudspeaker gave too little to restore) and held above 14 kHz. The equaliser is minimum-phase
(from the real cepstrum), so onsets and interaural delays stay; what differs between
directions and ears, the cues, stays too. The equalised set is scaled so that its largest
256-tap value is 0.9.

KemarHrir.h: the onset-aligned equalised responses
--------------------------------------------------
For every azimuth 0, 5, ... 180 degrees on the right-hand side, at elevation 0: the near (right)
and far (left) ear responses, cut at 44100 Hz to 256 taps starting kLead = 4 samples before the
near ear's onset (the first sample whose magnitude reaches a tenth of that ear's peak), so that
the about 30-55 samples of measurement delay before the sound reaches the head are gone while
the far ear keeps its interaural delay. 256 taps keep more than 99.5 % of each response's energy,
but the low end of the equaliser lasts longer: two smooth pulses (Hann windows over all and over
half the taps) are added with the weights that bring the magnitude over 50 .. 300 Hz back to that
of the whole response. Beside each pair stand the onsets of both ears in samples from the start
of the cut. The same is given at 48000 Hz for the four azimuths of the virtual-speaker records
(0, 30, 100, 150), resampled from the equalised responses with a Kaiser-windowed sinc (beta 8,
64 input taps, cut-off 20.9 kHz) and cut to 279 taps the same way. The taps are rounded to Q15.

HrtfRecords.h: the 25-tap records of the HRTF render engine
-----------------------------------------------------------
Two tables of eight 108-byte records (44100 Hz, then 48000 Hz); record s belongs to loudspeaker
s of the 7.1 layout and the records of the pairs (0, 1), (2, 3), (4, 5), (6, 7) are equal. Each
describes a source on the right: response A is the far (left) ear, response B the near (right)
ear. The measurement azimuths are 30, 0, 150 and 100 degrees (the record of the side pair
carries 99, the direction it stands for; the grid's nearest measurement is 100). The integer
interaural delays are those of the engine's layout: (A, B) = (11, 0), (0, 0), (13, 0), (28, 0)
at 44100 Hz and (12, 0), (0, 0), (14, 0), (31, 0) at 48000 Hz. Because the engine applies those
delays itself, each ear's taps start at that ear's own onset (kRecordLead = 2 samples before
it). 25 taps cannot hold the equaliser's low end as a cut would, so each ear's taps are the
least-squares fit to the whole equalised response from that start, over 400 frequencies spaced
evenly on a logarithmic scale from 20 Hz to 0.49 of the rate (a light ridge keeps the taps
small); the fit is repeated with the phase of the previous fit and the response's magnitude,
so the magnitude is matched where the phase cannot be.

Level calibration, as a listener meets the path: in the render endpoint chain the speaker
shifter runs before the HRTF engine and multiplies every channel by 2.8, and the engine
multiplies its ear sums by 1.1875. The loudness reference is the K-weighted (ITU-R BS.1770)
power over 63 Hz .. 8 kHz (96 frequencies spaced evenly on a logarithmic scale). The front and
surround records share one gain per rate: a programme on the front pair, counted as half
uncorrelated (the near and the delayed far path add in power) and half common to both sides
(they add in amplitude), keeps its loudness. The centre record has its own gain: a voice on the
centre alone lands 2 dB below itself, as the -3 dB centre of a plain downmix. The low-frequency
channel reaches the ears without a response at 0.5 times its source gain; kHrtfLfeSourceGain
is the source gain that brings it to -3 dB at each ear, as in a downmix. The taps are rounded
to Q15.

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

# Diffuse-field equalisation (applied at 44100 Hz before anything is cut or resampled).
EQ_FFT = 16384
EQ_SMOOTH_OCTAVES = 1.0 / 3.0
EQ_REFERENCE_BAND = (250.0, 1000.0)   # the equaliser is 0 dB here on average
EQ_MAX_BOOST_DB = 18.0                # bound of the gain below the reference band
EQ_HOLD_ABOVE_HZ = 14000.0            # the gain is held above this frequency
EQ_KEEP = 2048
EQ_PEAK = 0.9                         # largest tap magnitude of the equalised set

# Level calibration of the virtual-speaker path. The speaker shifter before the HRTF engine
# multiplies every channel by SHIFTER_OUTPUT_GAIN; the engine multiplies its ear sums by
# OUTPUT_FACTOR and feeds the low-frequency channel to both ears at LFE_ENGINE_GAIN.
SHIFTER_OUTPUT_GAIN = 2.8
LFE_ENGINE_GAIN = 0.5
CAL_BAND = (63.0, 8000.0)             # loudness reference frequencies, K-weighted
CAL_POINTS = 96
FRONT_TARGET_DB = 0.0                 # a stereo programme on the front pair keeps its loudness
CENTRE_TARGET_DB = -2.0               # a voice on the centre alone, as a downmix's -3 dB centre
LFE_TARGET = 10 ** (-3.0 / 20.0)      # low-frequency channel into each ear, as in a downmix
LF_RESTORE_LOW_HZ = 50.0
LF_RESTORE_HZ = 300.0
LF_RESTORE_POINTS = 48
LF_RESTORE_PASSES = 20
RECORD_FIT_LOW_HZ = 20.0
RECORD_FIT_HIGH = 0.49                # of the rate
RECORD_FIT_POINTS = 400
RECORD_FIT_RIDGE = 1e-6
RECORD_FIT_PASSES = 30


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
    return table, ir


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


def restore_low_end(h, full, start, rate):
    """h, the cut of full from start, with the low end that the cut loses put back: two
    smooth pulses (Hann windows of all and of half the taps, from the first tap) whose
    weights bring the magnitude below LF_RESTORE_HZ to that of the whole response."""
    taps = len(h)
    f = np.geomspace(LF_RESTORE_LOW_HZ, LF_RESTORE_HZ, LF_RESTORE_POINTS)
    want = np.abs(spectrum(full[start:], f, rate))
    have = spectrum(h, f, rate)
    pulses = []
    for length in (taps, taps // 2):
        p = np.zeros(taps)
        p[:length] = 0.5 - 0.5 * np.cos(2.0 * np.pi * (np.arange(length) + 0.5) / length)
        pulses.append(p)
    basis = np.stack([spectrum(p, f, rate) for p in pulses], axis=1)
    m = np.vstack([basis.real, basis.imag])
    w = np.zeros(len(pulses))
    for _ in range(LF_RESTORE_PASSES):
        now = have + basis @ w
        goal = want * np.exp(1j * np.angle(now)) - have
        w = np.linalg.lstsq(m, np.concatenate([goal.real, goal.imag]), rcond=None)[0]
    return h + sum(wk * p for wk, p in zip(w, pulses))


def aligned(near, far, taps, rate):
    n0 = onset(near)
    start = n0 - LEAD
    n = restore_low_end(cut(near, start, taps), near, start, rate)
    f = restore_low_end(cut(far, start, taps), far, start, rate)
    return n, f, LEAD, onset(far) - start


def diffuse_field_equaliser(all_ir):
    """Minimum-phase spectrum (EQ_FFT points, rfft) of the diffuse-field equaliser."""
    n = EQ_FFT
    power = np.mean(np.abs(np.fft.rfft(all_ir, n, axis=-1)) ** 2, axis=(0, 1))
    freq = np.fft.rfftfreq(n, 1.0 / FS44)
    # Third-octave smoothing of the power average: the mean over f * 2^(-1/6) .. f * 2^(1/6).
    k = np.arange(len(power))
    half = EQ_SMOOTH_OCTAVES / 2.0
    lo = np.minimum(np.floor(k * 2.0 ** -half).astype(np.int64), k)
    hi = np.maximum(np.minimum(np.ceil(k * 2.0 ** half).astype(np.int64) + 1, len(power)), k + 1)
    csum = np.concatenate([[0.0], np.cumsum(power)])
    smooth = (csum[hi] - csum[lo]) / (hi - lo)
    band = (freq >= EQ_REFERENCE_BAND[0]) & (freq <= EQ_REFERENCE_BAND[1])
    gain = np.sqrt(np.mean(smooth[band]) / smooth)
    gain = np.minimum(gain, 10.0 ** (EQ_MAX_BOOST_DB / 20.0))
    hold = int(np.argmin(np.abs(freq - EQ_HOLD_ABOVE_HZ)))
    gain[hold:] = gain[hold]
    # Minimum phase from the real cepstrum of the log magnitude.
    cep = np.fft.irfft(np.log(gain), n)
    fold = np.zeros(n)
    fold[0] = cep[0]
    fold[1:n // 2] = 2.0 * cep[1:n // 2]
    fold[n // 2] = cep[n // 2]
    return np.exp(np.fft.rfft(fold, n))


def equalise(x, eq):
    """The response x (44100 Hz) through the equaliser, EQ_KEEP samples long (more than
    99.99 % of every equalised response's energy)."""
    return np.fft.irfft(np.fft.rfft(x, EQ_FFT) * eq, EQ_FFT)[:EQ_KEEP]


def k_weight_power(f, rate):
    """Power response of the BS.1770 K-weighting pre-filter at the frequencies f."""
    f0, g, q = 1681.974450955533, 3.999843853973347, 0.7071752369554196
    k = np.tan(np.pi * f0 / rate)
    vh = 10.0 ** (g / 20.0)
    vb = vh ** 0.4996667741545416
    a0 = 1.0 + k / q + k * k
    b1 = [(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0]
    a1 = [1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0]
    f0, q = 38.13547087602444, 0.5003270373238773
    k = np.tan(np.pi * f0 / rate)
    a0 = 1.0 + k / q + k * k
    b2 = [1.0, -2.0, 1.0]
    a2 = [1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0]
    z = np.exp(-1j * 2.0 * np.pi * np.asarray(f) / rate)
    resp = np.ones(len(z), dtype=complex)
    for b, a in ((b1, a1), (b2, a2)):
        resp *= (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)
    return np.abs(resp) ** 2


def spectrum(h, f, rate, delay=0):
    n = np.arange(len(h)) + delay
    return np.exp(-2j * np.pi * np.outer(f, n) / rate) @ h


def fit_record(ear, rate):
    """RECORD_TAPS taps from the ear's onset - RECORD_LEAD that best match the whole response
    (least squares over frequencies spaced evenly on a logarithmic scale)."""
    start = onset(ear) - RECORD_LEAD
    target_h = ear[start:]
    f = np.geomspace(RECORD_FIT_LOW_HZ, RECORD_FIT_HIGH * rate, RECORD_FIT_POINTS)
    target = spectrum(target_h, f, rate)
    magnitude = np.abs(target)
    a = np.exp(-2j * np.pi * np.outer(f, np.arange(RECORD_TAPS)) / rate)
    # A light ridge keeps taps of no audible use from growing.
    ridge = np.sqrt(RECORD_FIT_RIDGE * RECORD_FIT_POINTS) * np.eye(RECORD_TAPS)
    m = np.vstack([a.real, a.imag, ridge])
    # The equaliser's low-frequency lift comes with a group delay that 25 taps cannot
    # hold: the fit starts from the measured phase, then keeps the magnitude and takes
    # the phase of the previous fit.
    for _ in range(RECORD_FIT_PASSES):
        v = np.concatenate([target.real, target.imag, np.zeros(RECORD_TAPS)])
        h = np.linalg.lstsq(m, v, rcond=None)[0]
        target = magnitude * np.exp(1j * np.angle(a @ h))
    return h


def records_for(rate, responses):
    """responses: measurement azimuth -> equalised (near, far) at this rate.
    Returns (rows, front gain, centre gain)."""
    raw = []
    for rec_az, meas_az, d44, d48 in SPEAKERS:
        near, far = responses[meas_az]
        raw.append((rec_az, d44 if rate == FS44 else d48, fit_record(far, rate), fit_record(near, rate)))
    f = np.geomspace(CAL_BAND[0], CAL_BAND[1], CAL_POINTS)
    kw = k_weight_power(f, rate)
    path = SHIFTER_OUTPUT_GAIN * OUTPUT_FACTOR
    # Front pair: each ear hears the near loudspeaker and the other one delayed. A programme
    # counts as half uncorrelated (the two paths add in power) and half common to both sides
    # (they add in amplitude).
    _, delay, a, b = raw[0]
    hb = spectrum(b, f, rate)
    ha = spectrum(a, f, rate, delay)
    front = 0.5 * (np.abs(hb) ** 2 + np.abs(ha) ** 2) + 0.5 * np.abs(hb + ha) ** 2
    g_front = 10.0 ** (FRONT_TARGET_DB / 20.0) / (path * np.sqrt(np.sum(kw * front) / np.sum(kw)))
    # Centre alone: the same response at both ears.
    _, _, a, b = raw[1]
    centre = np.abs(spectrum(a, f, rate)) ** 2 + np.abs(spectrum(b, f, rate)) ** 2
    g_centre = 10.0 ** (CENTRE_TARGET_DB / 20.0) / (path * np.sqrt(np.sum(kw * centre) / np.sum(kw)))
    rows = []
    for rec_az, delay, a, b in raw:
        g = g_centre if rec_az == 0 else g_front
        rows.append((rec_az, 0, delay, 0, q15(a * g), q15(b * g)))
    return rows, g_front, g_centre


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
    out = [HEADER.format(what="Onset-aligned, diffuse-field equalised head-related impulse responses, elevation 0.")]
    out.append("""#pragma once

#include <cstdint>

namespace nvspatial {

// The near (right) and far (left) ear responses of a source at `azimuth` degrees on the
// right-hand side (0 ahead, 90 right, 180 behind), Q15 (value / 32768), divided by the
// response that all measured directions share (diffuse-field equalised). Both ears start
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


def records_header(r44, g44, r48, g48, lfe):
    out = [HEADER.format(what="25-tap head-related responses of the eight virtual loudspeakers of the HRTF render engine.")]
    out.append(f"""#pragma once

#include <cstdint>

namespace nvspatial {{

// One loudspeaker's responses for a source on the right-hand side, 108 bytes: response A is
// the far (left) ear, delayed by delayA samples; response B the near (right) ear, delayed by
// delayB. Taps in Q15 (value / 32768), each ear starting at its own onset. azimuth and elevation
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

// Gain of the low-frequency channel's source: with the speaker shifter's output gain before
// the engine and the engine's own factors, the channel reaches each ear at -3 dB.
inline constexpr float kHrtfLfeSourceGain = {lfe:.6f}f;

// Records 0..7 for 44100 Hz (gains: front and surround {g44[0]:.6f}, centre {g44[1]:.6f}),
// then 8..15 for 48000 Hz (front and surround {g48[0]:.6f}, centre {g48[1]:.6f}).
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
    table, all_ir = load(sofa)
    eq = diffuse_field_equaliser(all_ir)
    eq_table = {}
    for az in AZ44:
        near, far = right_side(table, az)
        for x in (near, far):
            if not np.array_equal(np.rint(x * 32768.0), x * 32768.0):
                raise SystemExit("the measured values are not 16-bit")
        eq_table[az] = (equalise(near, eq), equalise(far, eq))
    peak = max(np.abs(np.concatenate(aligned(n, f, TAPS44, FS44)[:2])).max() for n, f in eq_table.values())
    scale = EQ_PEAK / peak
    m44, m48 = [], []
    full48 = {}
    for az in AZ44:
        near, far = (x * scale for x in eq_table[az])
        n, f, no, fo = aligned(near, far, TAPS44, FS44)
        m44.append((az, no, fo, q15(n), q15(f)))
        if az in AZ48:
            full48[az] = (resample_44_to_48(near), resample_44_to_48(far))
    for az in AZ48:
        near, far = full48[az]
        n, f, no, fo = aligned(near, far, TAPS48, FS48)
        m48.append((az, no, fo, q15(n), q15(f)))
    resp44 = {az: tuple(x * scale for x in eq_table[az]) for az in AZ48}
    r44, g44, c44 = records_for(FS44, resp44)
    r48, g48, c48 = records_for(FS48, full48)
    lfe = LFE_TARGET / (LFE_ENGINE_GAIN * OUTPUT_FACTOR * SHIFTER_OUTPUT_GAIN)
    return {"KemarHrir.h": kemar_header(m44, m48),
            "HrtfRecords.h": records_header(r44, (g44, c44), r48, (g48, c48), lfe)}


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
