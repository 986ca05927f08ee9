// The render endpoint chain's two spatial paths as a listener meets them: the
// virtual speakers (speaker shifter, then HRTF) and the headphone virtualiser,
// each against the plain 7.1-to-stereo downmix of the same programme. Loudness
// by the reference meter (ITU-R BS.1770, libebur128), tone in octave bands.
#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FakePropertyStore.h"
#include "chains/IAPOCommon.h"
#include "chains/PlaybackKeys.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSkipSeconds = 0.5;  // the switch-on fade and mute of the surround stage

using Signal = std::vector<std::vector<float>>;  // [channel][frame]

WAVEFORMATEX Float(WORD channels, DWORD rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 32;
  f.nBlockAlign = static_cast<WORD>(4 * channels);
  f.nAvgBytesPerSec = 4 * channels * rate;
  return f;
}

enum class Path { kVirtualSpeakersUnity, kVirtualSpeakersDefault, kVirtualiser };
const char* Name(Path p) {
  switch (p) {
    case Path::kVirtualSpeakersUnity: return "virtual speakers, every distance 30";
    case Path::kVirtualSpeakersDefault: return "virtual speakers, default settings";
    case Path::kVirtualiser: return "headphone virtualiser, default settings";
  }
  return "";
}

// The 7.1 programme x through the chain with one spatial path switched on, in
// engine-sized calls (10 ms); returns the two ear channels.
Signal Render(Path path, const Signal& x, DWORD rate) {
  IAPOCommon* chain = nullptr;
  EXPECT_EQ(CreateEffectLib(IID_IPlaybackEFXLib, &chain), S_OK);
  if (!chain) return {};
  FakePropertyStore endpoint, fx;
  if (path == Path::kVirtualiser) {
    fx.SetDword(PKEY_RENDER_HALVORA_ENABLE, 1);
  } else {
    fx.SetDword(PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1);
    if (path == Path::kVirtualSpeakersUnity)
      for (DWORD pid = kSpeakerShifterDistancePidFirst; pid <= kSpeakerShifterDistancePidLast; ++pid)
        fx.SetDword(PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(pid), 30);
  }
  const UINT32 block = rate / 100;
  EXPECT_TRUE(SUCCEEDED(chain->Init(&endpoint, &fx)));
  const WAVEFORMATEX f = Float(8, rate);
  EXPECT_TRUE(SUCCEEDED(chain->ValidateFormat(&f, &f, block, &fx)));
  Signal y(2);
  std::vector<float> in(8 * block), out(8 * block);
  const size_t frames = x[0].size();
  for (size_t pos = 0; pos + block <= frames; pos += block) {
    for (UINT32 i = 0; i < block; ++i)
      for (int c = 0; c < 8; ++c) in[8 * i + c] = x[c][pos + i];
    EXPECT_EQ(chain->Process(in.data(), out.data(), block), S_OK);
    for (UINT32 i = 0; i < block; ++i) {
      y[0].push_back(out[8 * i]);
      y[1].push_back(out[8 * i + 1]);
    }
  }
  chain->Release();
  return y;
}

// The plain downmix: front to its side, centre, surrounds and low-frequency
// channel at -3 dB (the low-frequency one to both sides).
Signal Downmix(const Signal& x) {
  const float c = 0.70710678f;
  const size_t n = x[0].size();
  Signal y(2, std::vector<float>(n));
  for (size_t i = 0; i < n; ++i) {
    const float common = c * (x[2][i] + x[3][i]);
    y[0][i] = x[0][i] + common + c * (x[4][i] + x[6][i]);
    y[1][i] = x[1][i] + common + c * (x[5][i] + x[7][i]);
  }
  return y;
}

Signal Skip(const Signal& x, size_t frames) {
  Signal y;
  const size_t n = std::min(x[0].size(), x.empty() ? 0 : x[1].size());
  for (const auto& ch : x) y.emplace_back(ch.begin() + static_cast<std::ptrdiff_t>(frames), ch.begin() + n);
  return y;
}

// Integrated loudness (LUFS) of a stereo signal.
double Lufs(const Signal& y, DWORD rate) {
  ebur128_state* st = ebur128_init(2, rate, EBUR128_MODE_I);
  std::vector<float> inter(2 * y[0].size());
  for (size_t i = 0; i < y[0].size(); ++i) {
    inter[2 * i] = y[0][i];
    inter[2 * i + 1] = y[1][i];
  }
  ebur128_add_frames_float(st, inter.data(), y[0].size());
  double l = -HUGE_VAL;
  ebur128_loudness_global(st, &l);
  ebur128_destroy(&st);
  return l;
}

void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2.0 * kPi / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> v = 1.0;
      for (size_t k = 0; k < len / 2; ++k, v *= w) {
        const std::complex<double> t = a[i + k + len / 2] * v;
        a[i + k + len / 2] = a[i + k] - t;
        a[i + k] += t;
      }
    }
  }
}

constexpr double kOctaves[] = {63, 125, 250, 500, 1000, 2000, 4000, 8000};
constexpr int kBands = 8;

// Power of both channels together in each octave band (Hann-windowed averaged spectra).
std::vector<double> OctavePower(const Signal& y, DWORD rate) {
  constexpr size_t n = 8192;
  std::vector<double> psd(n / 2 + 1, 0.0);
  std::vector<std::complex<double>> a(n);
  for (const auto& ch : y)
    for (size_t at = 0; at + n <= ch.size(); at += n / 2) {
      for (size_t i = 0; i < n; ++i) a[i] = ch[at + i] * (0.5 - 0.5 * std::cos(2 * kPi * (i + 0.5) / n));
      Fft(a);
      for (size_t k = 0; k <= n / 2; ++k) psd[k] += std::norm(a[k]);
    }
  std::vector<double> bands(kBands, 0.0);
  for (int b = 0; b < kBands; ++b)
    for (size_t k = 1; k <= n / 2; ++k) {
      const double f = static_cast<double>(k) * rate / n;
      if (f >= kOctaves[b] / std::sqrt(2.0) && f < kOctaves[b] * std::sqrt(2.0)) bands[b] += psd[k];
    }
  return bands;
}

// Deterministic noise: uniform white through a pink (-3 dB per octave) filter.
std::vector<float> Pink(size_t n, std::uint64_t seed, double amp) {
  std::vector<float> x(n);
  double b0 = 0, b1 = 0, b2 = 0;
  for (size_t i = 0; i < n; ++i) {
    std::uint64_t z = (seed += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    const double w = static_cast<double>((z ^ (z >> 31)) >> 11) / 9007199254740992.0 * 2.0 - 1.0;
    b0 = 0.99765 * b0 + w * 0.0990460;
    b1 = 0.96300 * b1 + w * 0.2965164;
    b2 = 0.57000 * b2 + w * 1.0526913;
    x[i] = static_cast<float>(amp * (b0 + b1 + b2 + w * 0.1848));
  }
  return x;
}

// The voice of the test-data package at `rate`, repeated to `seconds`.
std::vector<float> Speech(DWORD rate, double seconds) {
  FILE* f = std::fopen("/usr/share/pocketsphinx/test/data/goforward.raw", "rb");
  EXPECT_NE(f, nullptr) << "speech samples of pocketsphinx-testdata";
  if (!f) return {};
  std::vector<short> pcm(16000 * 4);
  pcm.resize(std::fread(pcm.data(), sizeof(short), pcm.size(), f));
  std::fclose(f);
  std::vector<float> x(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = std::fmod(static_cast<double>(i) * 16000.0 / rate, static_cast<double>(pcm.size() - 1));
    const size_t k = static_cast<size_t>(t);
    x[i] = static_cast<float>((pcm[k] + (t - k) * (pcm[k + 1] - pcm[k])) / 32768.0 * 0.7);
  }
  return x;
}

// A stereo song: a pad on the left, a melody on the right, bass and kick in the
// middle, a hi-hat off to the right; four chords of two seconds.
Signal Music(DWORD rate, double seconds) {
  const size_t n = static_cast<size_t>(seconds * rate);
  Signal y(2, std::vector<float>(n, 0.0f));
  const double chords[4][3] = {{261.63, 329.63, 392.00}, {196.00, 246.94, 293.66},
                               {220.00, 261.63, 329.63}, {174.61, 220.00, 261.63}};
  const double melody[8] = {659.25, 587.33, 523.25, 587.33, 659.25, 783.99, 698.46, 659.25};
  auto tone = [](double f, double t, int partials) {
    double v = 0;
    for (int k = 1; k <= partials; ++k) v += std::sin(2 * kPi * f * k * t) / k;
    return v;
  };
  std::vector<float> hat = Pink(n, 99, 1.0);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const int bar = static_cast<int>(t / 2.0) % 4;
    const double beat = std::fmod(t, 0.5), eighth = std::fmod(t, 0.25);
    double pad = 0;
    for (double f : chords[bar]) pad += tone(f, t, 6);
    pad *= 0.05 * std::min(1.0, std::fmod(t, 2.0) / 0.1);
    const double lead = 0.08 * tone(melody[static_cast<int>(t / 0.5) % 8], t, 8) * std::exp(-3.0 * beat);
    const double bass = 0.15 * tone(chords[bar][0] / 4.0, t, 4) * std::exp(-4.0 * beat);
    const double kick = 0.3 * std::sin(2 * kPi * (50.0 * beat + 70.0 * (1.0 - std::exp(-beat * 30.0)) / 30.0)) *
                        std::exp(-beat * 12.0);
    const double hh = 0.15 * (hat[i] - (i ? hat[i - 1] : 0.0f)) * std::exp(-eighth * 60.0);
    y[0][i] = static_cast<float>(0.7 * pad + 0.4 * lead + bass + kick + 0.3 * hh);
    y[1][i] = static_cast<float>(0.3 * pad + 0.6 * lead + bass + kick + 0.7 * hh);
  }
  return y;
}

Signal Layout(size_t n) { return Signal(8, std::vector<float>(n, 0.0f)); }

struct Programme {
  std::string name;
  Signal x;
};

std::vector<Programme> Programmes(DWORD rate) {
  constexpr double seconds = 6.0;
  const size_t n = static_cast<size_t>(seconds * rate);
  std::vector<Programme> p;
  Programme music{"stereo music on the front pair", Layout(n)};
  Signal song = Music(rate, seconds);
  music.x[0] = song[0];
  music.x[1] = song[1];
  p.push_back(std::move(music));
  Programme voice{"a voice on both front loudspeakers", Layout(n)};
  voice.x[0] = voice.x[1] = Speech(rate, seconds);
  p.push_back(std::move(voice));
  Programme centre{"a voice on the centre alone", Layout(n)};
  centre.x[2] = Speech(rate, seconds);
  p.push_back(std::move(centre));
  Programme pink{"pink noise on the seven loudspeakers", Layout(n)};
  for (int c = 0; c < 8; ++c)
    if (c != 3) pink.x[c] = Pink(n, 1000 + c, 0.03);
  p.push_back(std::move(pink));
  Programme lfe{"pink noise on the low-frequency channel", Layout(n)};
  lfe.x[3] = Pink(n, 77, 0.05);
  p.push_back(std::move(lfe));
  return p;
}

struct Measured {
  double lu;              // loudness against the downmix
  double band[kBands];    // octave-band level against the downmix, dB
};

Measured Measure(Path path, const Signal& x, DWORD rate) {
  const size_t skip = static_cast<size_t>(kSkipSeconds * rate);
  const Signal y = Skip(Render(path, x, rate), skip);
  const Signal ref = Skip(Downmix(x), skip);
  Measured m{};
  if (y.size() != 2 || y[0].size() < rate) {
    ADD_FAILURE() << "no output";
    return m;
  }
  m.lu = Lufs(y, rate) - Lufs(ref, rate);
  const std::vector<double> py = OctavePower(y, rate), pr = OctavePower(ref, rate);
  for (int b = 0; b < kBands; ++b) m.band[b] = 10 * std::log10(py[b] / pr[b]);
  return m;
}

std::string Bands(const Measured& m) {
  std::string s;
  char buf[32];
  for (int b = 0; b < kBands; ++b) {
    std::snprintf(buf, sizeof(buf), " %+.1f", m.band[b]);
    s += buf;
  }
  return s;
}

}  // namespace

// Switching the virtual speakers on keeps the loudness of the programme, at the
// default settings and at unit speaker gains: a stereo programme on the front
// pair within 1.5 LU of itself, a voice on the centre alone at most as loud as
// the downmix's -3 dB centre and no more than 4 LU below (the virtualiser: music
// within 1.5 LU). Both paths keep the tone: every octave band from 63 Hz to
// 8 kHz within 4 dB of the downmix's, on music and on pink noise.
TEST(SpatialPaths, KeepTheProgrammesLoudnessAndTone) {
  for (DWORD rate : {48000u, 44100u}) {
    const std::vector<Programme> programmes = Programmes(rate);
    for (Path path : {Path::kVirtualSpeakersUnity, Path::kVirtualSpeakersDefault, Path::kVirtualiser}) {
      for (const Programme& p : programmes) {
        SCOPED_TRACE(std::string(Name(path)) + ", " + p.name + ", " + std::to_string(rate) + " Hz");
        const Measured m = Measure(path, p.x, rate);
        std::printf("%-40s %-40s %5u Hz  %+5.1f LU  bands 63..8k:%s\n", Name(path), p.name.c_str(),
                    static_cast<unsigned>(rate), m.lu, Bands(m).c_str());
        const bool speakers = path != Path::kVirtualiser;
        const bool front = p.name.find("front") != std::string::npos;
        const bool centre = p.name.find("centre") != std::string::npos;
        const bool lfe = p.name.find("low-frequency") != std::string::npos;
        const bool tone = p.name.find("music") != std::string::npos || p.name.find("pink") != std::string::npos;
        if (speakers && front) {
          EXPECT_NEAR(m.lu, 0.0, 1.5);
        }
        if (speakers && centre) {
          EXPECT_LE(m.lu, 0.0);
          EXPECT_GE(m.lu, -4.0);
        }
        if (!speakers && p.name.find("music") != std::string::npos) {
          EXPECT_NEAR(m.lu, 0.0, 1.5);
        }
        // The low-frequency channel keeps its tone; the virtualiser feeds it to both front
        // loudspeakers, so its level is that of a centred source.
        double mean = 0;
        for (double b : m.band) mean += b / kBands;
        if (tone) {
          for (int b = 0; b < kBands; ++b) EXPECT_NEAR(m.band[b], lfe ? mean : 0.0, 4.0) << kOctaves[b] << " Hz";
        }
      }
    }
  }
}
