// What each playback effect does to the level and the broad tone when it is
// switched on with its default settings, measured through its chain on speech
// and on a stereo programme: one row per effect and signal, so a calibration
// slip shows as one row. Loudness by the reference meter (ITU-R BS.1770,
// libebur128); tone as the change of the power in three bands. The reference is
// the same chain with the effect off (where the chain declines the block, the
// engine passes the input on).
#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "../voice/VoiceTestSignals.h"
#include "FakePropertyStore.h"
#include "RenderChainFixture.h"
#include "chains/PlaybackEFXLib.h"
#include "chains/PlaybackKeys.h"
#include "chains/PlaybackMFXKeys.h"
#include "chains/PlaybackMFXLib.h"
#include "chains/PlaybackSFXLib.h"

namespace {

using nvvoicetest::Speech48k;

constexpr UINT32 kRate = 48000;
constexpr UINT32 kBlock = 480;
constexpr std::size_t kSeconds = 12;
constexpr std::size_t kSettle = 4;  // seconds left out of the measurement: switch-on ramps, levelling

// A stereo programme near -20 LUFS (peaks near 0.4, headroom for the effects
// that add level): pink noise, partly common to both sides, with a bass line and
// sustained chords.
std::vector<std::vector<float>> Programme(std::size_t n) {
  std::vector<std::vector<float>> x(2, std::vector<float>(n));
  unsigned s = 12345;
  auto white = [&] {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int>(s >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
  };
  float b[3][7] = {};  // pink filters (Kellet): common, left, right
  auto pink = [&](float (&p)[7], float w) {
    p[0] = 0.99886f * p[0] + w * 0.0555179f;
    p[1] = 0.99332f * p[1] + w * 0.0750759f;
    p[2] = 0.96900f * p[2] + w * 0.1538520f;
    p[3] = 0.86650f * p[3] + w * 0.3104856f;
    p[4] = 0.55000f * p[4] + w * 0.5329522f;
    p[5] = -0.7616f * p[5] - w * 0.0168980f;
    const float out = p[0] + p[1] + p[2] + p[3] + p[4] + p[5] + p[6] + w * 0.5362f;
    p[6] = w * 0.115926f;
    return out * 0.046f;
  };
  const double bass[4] = {55.0, 73.42, 65.41, 49.0};
  const double chord[4][3] = {{220, 277.18, 329.63}, {293.66, 369.99, 440}, {261.63, 329.63, 392}, {196, 246.94, 293.66}};
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const int bar = static_cast<int>(t / 2.0) % 4;
    const double env = 0.6 + 0.4 * std::cos(2 * std::numbers::pi * 2.0 * t);  // a beat on the bass
    const double bl = 0.05 * env * std::sin(2 * std::numbers::pi * bass[bar] * t);
    double ch = 0;
    for (double f : chord[bar]) ch += 0.0125 * std::sin(2 * std::numbers::pi * f * t);
    const float c = pink(b[0], white());
    x[0][i] = static_cast<float>(0.7 * c + 0.5 * pink(b[1], white()) + bl + ch);
    x[1][i] = static_cast<float>(0.7 * c + 0.5 * pink(b[2], white()) + bl + 0.8 * ch);
  }
  return x;
}

// Loudness (LUFS) of planar channels over [from, end) by the reference meter.
double Loudness(const std::vector<std::vector<float>>& x, std::size_t from) {
  const auto ch = static_cast<unsigned>(x.size());
  ebur128_state* st = ebur128_init(ch, kRate, EBUR128_MODE_I);
  std::vector<float> frame;
  const std::size_t n = x[0].size() - from;
  std::vector<float> inter(n * ch);
  for (std::size_t i = 0; i < n; ++i)
    for (unsigned c = 0; c < ch; ++c) inter[i * ch + c] = x[c][from + i];
  ebur128_add_frames_float(st, inter.data(), n);
  double l = 0;
  ebur128_loudness_global(st, &l);
  ebur128_destroy(&st);
  return l;
}

void Fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Power (summed over channels) in the bands [edges[k], edges[k+1]) Hz over
// [from, end): a Hann-windowed averaged periodogram.
std::vector<double> BandPowers(const std::vector<std::vector<float>>& x, std::size_t from, const std::vector<double>& edges) {
  constexpr std::size_t kN = 8192;
  std::vector<double> p(edges.size() - 1, 0.0);
  std::vector<std::complex<double>> a(kN);
  for (const std::vector<float>& ch : x) {
    for (std::size_t at = from; at + kN <= ch.size(); at += kN / 2) {
      for (std::size_t i = 0; i < kN; ++i)
        a[i] = ch[at + i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / kN));
      Fft(a);
      for (std::size_t k = 1; k < kN / 2; ++k) {
        const double f = static_cast<double>(k) * kRate / kN;
        for (std::size_t b = 0; b + 1 < edges.size(); ++b)
          if (f >= edges[b] && f < edges[b + 1]) p[b] += std::norm(a[k]);
      }
    }
  }
  return p;
}

enum class Stage { Endpoint, Mode, Stream };
enum class Layout { Stereo, Surround };  // 2 -> 2, or a 7.1 stream on a stereo endpoint

struct Setting {
  PROPERTYKEY key;
  DWORD value;
};

// Runs planar input through a chain of the stage with the settings in the store
// at the lock; returns the planar output (the input where the chain declines a block).
std::vector<std::vector<float>> RunChain(Stage stage, UINT32 inCh, UINT32 outCh, const std::vector<Setting>& settings,
                                         const std::vector<std::vector<float>>& x) {
  FakePropertyStore endpoint, store;
  for (const Setting& s : settings) store.SetDword(s.key, s.value);
  const WAVEFORMATEX in = FloatFormat(inCh, kRate), out = FloatFormat(outCh, kRate);
  auto run = [&](auto& chain) {
    EXPECT_TRUE(SUCCEEDED(chain->Init(&endpoint, &store)));
    EXPECT_TRUE(SUCCEEDED(chain->ValidateFormat(&in, &out, kBlock, &store)));
    const std::size_t n = x[0].size();
    std::vector<std::vector<float>> y(outCh, std::vector<float>(n));
    std::vector<float> bi(kBlock * inCh), bo(kBlock * outCh);
    for (std::size_t at = 0; at + kBlock <= n; at += kBlock) {
      for (UINT32 i = 0; i < kBlock; ++i)
        for (UINT32 c = 0; c < inCh; ++c) bi[i * inCh + c] = x[c][at + i];
      const HRESULT hr = chain->Process(bi.data(), bo.data(), kBlock);
      for (UINT32 i = 0; i < kBlock; ++i)
        for (UINT32 c = 0; c < outCh; ++c) y[c][at + i] = hr == S_OK ? bo[i * outCh + c] : (c < inCh ? x[c][at + i] : 0.0f);
    }
    return y;
  };
  switch (stage) {
    case Stage::Endpoint: {
      ChainRef<CPlaybackEFXLib> c;
      return run(c);
    }
    case Stage::Mode: {
      ChainRef<CPlaybackMFXLib> c;
      return run(c);
    }
    case Stage::Stream:
    default: {
      ChainRef<CPlaybackSFXLib> c;
      return run(c);
    }
  }
}

struct Range {
  double lo, hi;
};

enum class Signal { Speech, Programme };

struct Row {
  const char* effect;
  Stage stage;
  Layout layout;
  std::vector<Setting> on;  // the enable key (and the settings the row names); all else default
  Signal signal;
  Range loudness, low, mid, high;  // LU and dB against the effect off
  const char* why;
  bool octaves = false;  // also every octave band 63 Hz .. 8 kHz within the `mid` range
  double inputDb = 0;    // the signal's level against its usual one
};

struct Measured {
  double loudness, low, mid, high;
  std::vector<double> octaves;  // 63 Hz .. 8 kHz
};

Measured Measure(const Row& r, const std::vector<float>& speech, const std::vector<std::vector<float>>& programme) {
  const UINT32 inCh = r.layout == Layout::Stereo ? 2 : 8, outCh = 2;
  std::vector<std::vector<float>> x(inCh, std::vector<float>(speech.size(), 0.0f));
  if (r.signal == Signal::Speech) {
    if (r.layout == Layout::Stereo) x[0] = x[1] = speech;
    else x[2] = speech;  // a voice on the centre channel only
  } else {
    x[0] = programme[0];
    x[1] = programme[1];
  }
  const auto scale = static_cast<float>(std::pow(10.0, r.inputDb / 20));
  for (std::vector<float>& c : x)
    for (float& v : c) v *= scale;
  std::vector<Setting> off = r.on;
  off[0].value = 0;
  const auto ref = RunChain(r.stage, inCh, outCh, off, x);
  const auto y = RunChain(r.stage, inCh, outCh, r.on, x);
  const std::size_t from = kSettle * kRate;
  auto db = [](double a, double b) { return 10 * std::log10((a + 1e-30) / (b + 1e-30)); };
  Measured m{Loudness(y, from) - Loudness(ref, from), 0, 0, 0, {}};
  const std::vector<double> broad = {40, 250, 4000, 16000};
  const std::vector<double> pr = BandPowers(ref, from, broad), py = BandPowers(y, from, broad);
  m.low = db(py[0], pr[0]);
  m.mid = db(py[1], pr[1]);
  m.high = db(py[2], pr[2]);
  if (r.octaves) {
    std::vector<double> oct;  // edges of the octaves centred on 63, 125, ... 8000 Hz
    for (int k = 0; k <= 8; ++k) oct.push_back(62.5 * (1 << k) / std::sqrt(2.0));
    const std::vector<double> qr = BandPowers(ref, from, oct), qy = BandPowers(y, from, oct);
    for (std::size_t k = 0; k < qr.size(); ++k) m.octaves.push_back(db(qy[k], qr[k]));
  }
  return m;
}

// Checks one row; prints it either way, so the table can be read in the log.
void CheckRow(const Row& r, const std::vector<float>& speech, const std::vector<std::vector<float>>& programme) {
  const char* sig = r.signal == Signal::Speech ? "speech" : "programme";
  SCOPED_TRACE(testing::Message() << r.effect << " on " << sig << ": " << r.why);
  const Measured m = Measure(r, speech, programme);
  std::printf("%-26s %-9s %7.2f LU %7.2f %7.2f %7.2f dB", r.effect, sig, m.loudness, m.low, m.mid, m.high);
  for (double o : m.octaves) std::printf(" %5.1f", o);
  std::printf("\n");
  auto within = [](double v, Range g) { return v >= g.lo && v <= g.hi; };
  EXPECT_PRED2(within, m.loudness, r.loudness) << "loudness change";
  EXPECT_PRED2(within, m.low, r.low) << "low band (40-250 Hz)";
  EXPECT_PRED2(within, m.mid, r.mid) << "mid band (250 Hz - 4 kHz)";
  EXPECT_PRED2(within, m.high, r.high) << "high band (4-16 kHz)";
  for (std::size_t k = 0; k < m.octaves.size(); ++k)
    EXPECT_PRED2(within, m.octaves[k], r.mid) << "octave band at " << 63 * (1 << k) << " Hz";
}

std::vector<float> TheSpeech() { return Speech48k(kSeconds * kRate); }

constexpr Range Near(double v, double tol) { return {v - tol, v + tol}; }

// Every distance at 30: the speaker records at unit gain.
std::vector<Setting> ShifterAtUnitDistances() {
  std::vector<Setting> s = {{PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1}};
  for (DWORD pid = kSpeakerShifterDistancePidFirst; pid <= kSpeakerShifterDistancePidLast; ++pid)
    s.push_back({PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(pid), 30});
  return s;
}

const Stage kSfx = Stage::Stream, kMfx = Stage::Mode, kEfx = Stage::Endpoint;
const Layout k2 = Layout::Stereo, k71 = Layout::Surround;
const Signal kSp = Signal::Speech, kPr = Signal::Programme;

// Speech: the test-data voice, -24.5 LUFS in each channel. Programme: -20 LUFS.
std::vector<Row> Rows() {
  const Range flat = Near(0, 0.3);
  const Range v50 = {-6.2, -1.2};
  return {
      // Level 7: dry + 10^(8.4/20) x |shelf|^2, the shelf 0.25 below and 1 above its 9.2 kHz corner.
      {"hf-enhancer", kSfx, k2, {{PKEY_RENDER_GLINTRA_ENABLE, 1}}, kSp, {1.0, 7.0}, {1.0, 1.7}, {1.0, 3.0}, {3.0, 11.2},
       "every band gains at least 1 + 2.63/16 (+1.32 dB), the treble up to +11.2 dB"},
      {"hf-enhancer", kSfx, k2, {{PKEY_RENDER_GLINTRA_ENABLE, 1}}, kPr, {1.0, 7.0}, {1.0, 1.7}, {1.0, 3.0}, {3.0, 11.2},
       "every band gains at least 1 + 2.63/16 (+1.32 dB), the treble up to +11.2 dB"},
      // Level 7 (stored 8): the speech extracted from the mid signal, high-passed at 300 Hz, with a
      // make-up gain of at most +4 dB and the mix gain -5.5 dB, is added in phase to the direct path,
      // with the presence-boosted speech band at -13.8 dB; the noise stage takes at most 6 dB.
      {"speech-clarity", kSfx, k2, {{PKEY_RENDER_OSTREL_ENABLE, 1}}, kSp, {1.0, 7.0}, {-1.0, 4.0}, {2.0, 8.0}, {-1.0, 4.0},
       "a voice is raised by up to about 7 dB, most in the speech band"},
      {"speech-clarity", kSfx, k2, {{PKEY_RENDER_OSTREL_ENABLE, 1}}, kPr, {-6.5, 1.0}, {-6.5, 0.5}, {-6.5, 1.0}, {-6.5, 1.0},
       "steady noise is suppressed by at most 6 dB, little speech is found to add"},
      // Level 5, cut-off 200 Hz: harmonics of the low end; nothing above it changes.
      {"virtual-bass", kSfx, k2, {{PKEY_RENDER_VIRTUALBASS_ENABLE, 1}}, kSp, {0.0, 5.0}, {0.0, 8.0}, {0.0, 4.0}, flat,
       "harmonics of the low end; the treble untouched"},
      {"virtual-bass", kSfx, k2, {{PKEY_RENDER_VIRTUALBASS_ENABLE, 1}}, kPr, {0.0, 5.0}, {0.0, 8.0}, {0.0, 4.0}, flat,
       "harmonics of the low end; the treble untouched"},
      {"parametric-eq", kMfx, k2, {{PKEY_RENDER_EQ_ENABLE, 1}}, kSp, flat, flat, flat, flat, "every band at 0 dB by default"},
      {"parametric-eq", kMfx, k2, {{PKEY_RENDER_EQ_ENABLE, 1}}, kPr, flat, flat, flat, flat, "every band at 0 dB by default"},
      {"channel-eq", kMfx, k2, {{PKEY_RENDER_CHANNELEQ_ENABLE, 1}}, kSp, flat, flat, flat, flat, "every band at 0 dB by default"},
      {"channel-eq", kMfx, k2, {{PKEY_RENDER_CHANNELEQ_ENABLE, 1}}, kPr, flat, flat, flat, flat, "every band at 0 dB by default"},
      // Level 50: L' = 0.5 R, R' = R - 0.5 L.
      {"vocal-cancel", kMfx, k2, {{PKEY_RENDER_VOCALCANCEL_ENABLE, 1}}, kSp, Near(-6.02, 0.1), Near(-6.02, 0.1),
       Near(-6.02, 0.1), Near(-6.02, 0.1), "a centred voice at level 50: both sides half of it, -6.02 dB"},
      {"vocal-cancel", kMfx, k2, {{PKEY_RENDER_VOCALCANCEL_ENABLE, 1}}, kPr, v50, v50, v50, v50,
       "between -6.02 dB (centred) and -1.25 dB (uncorrelated sides)"},
      {"key-shift", kMfx, k2, {{PKEY_RENDER_KEYSHIFT_ENABLE, 1}}, kSp, Near(0, 0.5), Near(0, 0.5), Near(0, 0.5), Near(0, 0.5),
       "0 semitones by default: level and spectrum kept"},
      {"key-shift", kMfx, k2, {{PKEY_RENDER_KEYSHIFT_ENABLE, 1}}, kPr, Near(0, 0.5), Near(0, 0.5), Near(0, 0.5), Near(0, 0.5),
       "0 semitones by default: level and spectrum kept"},
      // Preset 1 of family 0, the dry path on: the room adds to the unaltered dry signal.
      {"reverb", kMfx, k2, {{PKEY_RENDER_REVERB_ENABLE, 1}}, kSp, {0.0, 6.0}, {0.0, 8.0}, {0.0, 6.0}, {0.0, 6.0},
       "dry plus room: no band loses power"},
      {"reverb", kMfx, k2, {{PKEY_RENDER_REVERB_ENABLE, 1}}, kPr, {0.0, 6.0}, {0.0, 8.0}, {0.0, 6.0}, {0.0, 6.0},
       "dry plus room: no band loses power"},
      // Crossover 100 Hz, no full-range flag: on a stereo stream both channels lose their low band.
      {"bass-manager", kMfx, k2, {{PKEY_RENDER_BASSMANAGER_ENABLE, 1}}, kSp, {-1.5, 0.0}, {-4.0, -0.3}, flat, flat,
       "the low band below 100 Hz is dropped, the rest kept"},
      {"bass-manager", kMfx, k2, {{PKEY_RENDER_BASSMANAGER_ENABLE, 1}}, kPr, {-1.5, 0.0}, {-8.0, -2.0}, flat, flat,
       "the low band below 100 Hz (the bass line) is dropped, the rest kept"},
      // Level 70 (target -23): speech at -24.5 LUFS asks +0.4 dB (inside the 1 dB hysteresis); the
      // programme is continuous content, not boosted. One gain for every band.
      {"adaptive-volume", kMfx, k2, {{PKEY_RENDER_ADAPTIVEVOLUME_ENABLE, 1}}, kSp, {-1.1, 1.9}, {-1.1, 1.9}, {-1.1, 1.9},
       {-1.1, 1.9}, "speech near the target keeps its level"},
      {"adaptive-volume", kMfx, k2, {{PKEY_RENDER_ADAPTIVEVOLUME_ENABLE, 1}}, kPr, Near(0, 0.5), Near(0, 0.5), Near(0, 0.5),
       Near(0, 0.5), "continuous content below the target is not boosted"},
      // 20 dB quieter: speech at -44.5 LUFS asks +10 dB (reached at 6 dB/s within the settling time);
      // the programme at -40 LUFS is continuous content, and the stream's start is no level jump.
      {"adaptive-volume, 20 dB down", kMfx, k2, {{PKEY_RENDER_ADAPTIVEVOLUME_ENABLE, 1}}, kSp, {6.0, 12.0}, {6.0, 12.0},
       {6.0, 12.0}, {6.0, 12.0}, "quiet speech is raised towards the curve", false, -20},
      {"adaptive-volume, 20 dB down", kMfx, k2, {{PKEY_RENDER_ADAPTIVEVOLUME_ENABLE, 1}}, kPr, Near(0, 0.5), Near(0, 0.5),
       Near(0, 0.5), Near(0, 0.5), "quiet continuous content is not boosted", false, -20},
      // Input scale 0.91, limit 0.7 RMS: both signals stay below the limit.
      {"rms-limiter", kEfx, k2, {{PKEY_RENDER_VRMSLIMITER_ENABLE, 1}}, kSp, Near(-0.82, 0.05), Near(-0.82, 0.05),
       Near(-0.82, 0.05), Near(-0.82, 0.05), "only the input scale 0.91 (-0.82 dB)"},
      {"rms-limiter", kEfx, k2, {{PKEY_RENDER_VRMSLIMITER_ENABLE, 1}}, kPr, Near(-0.82, 0.05), Near(-0.82, 0.05),
       Near(-0.82, 0.05), Near(-0.82, 0.05), "only the input scale 0.91 (-0.82 dB)"},
      // A 7.1 stream on a stereo endpoint against the plain downmix.
      {"surround-upmix", kEfx, k71, {{PKEY_RENDER_KUMORA_ENABLE, 1}}, kSp, Near(0, 0.5), Near(0, 0.5), Near(0, 0.5),
       Near(0, 0.5), "the upmixed centre adds to the stream's own: a voice on the centre alone stays"},
      {"surround-upmix", kEfx, k71, {{PKEY_RENDER_KUMORA_ENABLE, 1}}, kPr, {0.0, 3.5}, {0.0, 3.5}, {0.0, 3.5}, {0.0, 3.5},
       "the front pair's five-channel upmix at its 1.5 output gain folds back within 0..+3.5 dB"},
  };
}

// The virtual speakers and the headphone virtualiser, on a 7.1 stream against
// the plain downmix: a stereo programme on the front pair keeps its loudness
// within 1.5 LU, a voice on the centre alone lands 0 to 4 LU lower (a downmix's
// -3 dB centre), and the tone stays within 4 dB of the downmix's in every octave
// band from 63 Hz to 8 kHz.
std::vector<Row> VirtualSpeakerRows() {
  // The virtual speakers put a centre-only voice between -4 and 0 LU (about the
  // usual -3 dB centre); a programme keeps its loudness, and its tone in every
  // octave (a voice has too little energy at the band edges for an octave check).
  const Range tone = Near(0, 4.0);
  const char* why = "binaural rendering keeps the downmix's loudness and tone";
  return {
      {"speaker-shifter", kEfx, k71, {{PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1}}, kSp, {-4.0, 0.0}, tone, tone, tone, why},
      {"speaker-shifter", kEfx, k71, {{PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1}}, kPr, Near(0, 1.5), tone, tone, tone, why, true},
      {"speaker-shifter, unit gains", kEfx, k71, ShifterAtUnitDistances(), kSp, {-4.0, 0.0}, tone, tone, tone, why},
      {"speaker-shifter, unit gains", kEfx, k71, ShifterAtUnitDistances(), kPr, Near(0, 1.5), tone, tone, tone, why, true},
      {"headphone-surround", kEfx, k71, {{PKEY_RENDER_HALVORA_ENABLE, 1}}, kSp, Near(0, 1.5), tone, tone, tone, why},
      {"headphone-surround", kEfx, k71, {{PKEY_RENDER_HALVORA_ENABLE, 1}}, kPr, Near(0, 1.5), tone, tone, tone, why, true},
  };
}

TEST(EffectLevelTable, EachEffectChangesLevelAndToneAsItsDesignSays) {
  const std::vector<float> speech = TheSpeech();
  ASSERT_FALSE(speech.empty()) << "the speech of the test-data package (pocketsphinx-testdata) is missing";
  const auto programme = Programme(kSeconds * kRate);
  for (const Row& r : Rows()) CheckRow(r, speech, programme);
}

TEST(EffectLevelTable, VirtualSpeakersKeepTheDownmixLevelAndTone) {
  const std::vector<float> speech = TheSpeech();
  ASSERT_FALSE(speech.empty()) << "the speech of the test-data package (pocketsphinx-testdata) is missing";
  const auto programme = Programme(kSeconds * kRate);
  for (const Row& r : VirtualSpeakerRows()) CheckRow(r, speech, programme);
}

}  // namespace
