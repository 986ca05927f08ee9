// The modules as a listener meets them through the real chains: settings come
// from the effects property store, audio goes in and out interleaved.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>

#include "../chains/FakePropertyStore.h"
#include "ModuleTestUtil.h"
#include "chains/CaptureKeys.h"
#include "chains/IAPOCommon.h"
#include "chains/PlaybackKeys.h"
#include "chains/PlaybackMFXKeys.h"
#include "modules/EQDesign.h"
#include "modules/ModuleFactories.h"

using namespace nvtest;

namespace {

PROPERTYKEY Pid(PROPERTYKEY k, DWORD pid) {
  k.pid = pid;
  return k;
}

// One chain with its stores; the tone generator gives the input sample of a
// channel at a frame index.
class ChainRun {
 public:
  ChainRun(REFIID iid, WORD channels, DWORD rate) : m_ch(channels), m_fs(rate) {
    if (FAILED(CreateEffectLib(iid, &m_chain))) m_chain = nullptr;
    if (m_chain) {
      EXPECT_TRUE(SUCCEEDED(m_chain->Init(&m_endpoint, &m_fx)));  // S_FALSE: an optional module is missing
    }
  }
  ~ChainRun() {
    if (m_chain) m_chain->Release();
  }
  // False while this build has no such chain (the APO then passes audio through).
  bool Available() const { return m_chain != nullptr; }
  FakePropertyStore& fx() { return m_fx; }
  bool Lock(UINT32 frames = 480) {
    if (!m_chain) return false;
    const WAVEFORMATEX f = FloatFormat(m_ch, m_fs);
    m_frames = frames;
    return SUCCEEDED(m_chain->ValidateFormat(&f, &f, frames, &m_fx));
  }
  // Runs `seconds` of input and returns each output channel.
  std::vector<std::vector<float>> Run(double seconds, const std::function<float(UINT32 ch, size_t n)>& gen) {
    std::vector<std::vector<float>> y(m_ch);
    std::vector<float> in(static_cast<size_t>(m_frames) * m_ch), out(in.size());
    const size_t total = static_cast<size_t>(seconds * m_fs);
    for (size_t pos = 0; pos < total; pos += m_frames) {
      for (UINT32 i = 0; i < m_frames; ++i)
        for (UINT32 c = 0; c < m_ch; ++c) in[i * m_ch + c] = gen(c, pos + i);
      const HRESULT hr = m_chain->Process(in.data(), out.data(), m_frames);
      if (hr != S_OK) out = in;  // the APO passes the audio through then
      for (UINT32 i = 0; i < m_frames; ++i)
        for (UINT32 c = 0; c < m_ch; ++c) y[c].push_back(out[i * m_ch + c]);
    }
    return y;
  }
  double Fs() const { return m_fs; }

 private:
  IAPOCommon* m_chain = nullptr;
  FakePropertyStore m_endpoint, m_fx;
  WORD m_ch;
  DWORD m_fs;
  UINT32 m_frames = 480;
};

std::function<float(UINT32, size_t)> Tone(double f, double fs, double a, int onlyChannel = -1) {
  return [=](UINT32 c, size_t n) {
    if (onlyChannel >= 0 && static_cast<int>(c) != onlyChannel) return 0.0f;
    return static_cast<float>(a * std::sin(2.0 * kPi * f * static_cast<double>(n) / fs));
  };
}

double LevelDb(const std::vector<float>& y, double f, double fs, double a) {
  return Db(AmplitudeAt(y, f, fs, y.size() / 2, y.size()) / a);
}

}  // namespace

TEST(RenderModeChain, ParametricBandRaisesItsFrequency) {
  for (double probe : {1000.0, 100.0}) {
    ChainRun r(IID_IPlaybackMFXLib, 2, 48000);
    if (!r.Available()) GTEST_SKIP() << "chain not in this build";
    r.fx().SetDword(PKEY_RENDER_EQ_ENABLE, 1);
    r.fx().SetDword(Pid(PKEY_RENDER_EQ_BANDS, 6), 12);   // band 6 (1 kHz) gain
    r.fx().SetDword(Pid(PKEY_RENDER_EQ_BANDS, 26), 20);  // its Q in tenths
    ASSERT_TRUE(r.Lock());
    auto y = r.Run(1.0, Tone(probe, 48000, 0.05));
    EXPECT_NEAR(LevelDb(y[1], probe, 48000, 0.05), probe == 1000.0 ? 12.0 : 0.0, 0.5) << probe;
  }
}

TEST(RenderModeChain, KeyShiftOctaveDoublesThePitch) {
  ChainRun r(IID_IPlaybackMFXLib, 2, 48000);
    if (!r.Available()) GTEST_SKIP() << "chain not in this build";
  r.fx().SetDword(PKEY_RENDER_KEYSHIFT_ENABLE, 1);
  r.fx().SetDword(PKEY_RENDER_KEYSHIFT_KEY, 12);
  ASSERT_TRUE(r.Lock());
  auto y = r.Run(2.0, Tone(300, 48000, 0.3));
  EXPECT_NEAR(ZeroCrossingFrequency(y[0], 48000, y[0].size() / 2, y[0].size()), 600.0, 6.0);
}

TEST(RenderModeChain, VocalCancellationRemovesTheCentre) {
  ChainRun r(IID_IPlaybackMFXLib, 2, 48000);
    if (!r.Available()) GTEST_SKIP() << "chain not in this build";
  r.fx().SetDword(PKEY_RENDER_VOCALCANCEL_ENABLE, 1);
  r.fx().SetDword(PKEY_RENDER_VOCALCANCEL_LEVEL, 100);
  ASSERT_TRUE(r.Lock());
  auto y = r.Run(0.5, Tone(440, 48000, 0.3));
  EXPECT_LT(LevelDb(y[0], 440, 48000, 0.3), -60.0);
  EXPECT_LT(LevelDb(y[1], 440, 48000, 0.3), -60.0);
}

TEST(RenderModeChain, BassOfTheCentreReachesTheLowFrequencyChannel) {
  ChainRun r(IID_IPlaybackMFXLib, 6, 48000);
    if (!r.Available()) GTEST_SKIP() << "chain not in this build";
  r.fx().SetDword(PKEY_RENDER_BASSMANAGER_ENABLE, 1);
  r.fx().SetDword(PKEY_RENDER_BASSMANAGER_SPEAKERFLAGS, 0x3);  // front pair full-range
  r.fx().SetDword(PKEY_RENDER_BASSMANAGER_GAIN, 12);           // 0 dB
  ASSERT_TRUE(r.Lock());
  auto y = r.Run(1.0, Tone(30, 48000, 0.25, 2));
  EXPECT_NEAR(LevelDb(y[3], 30, 48000, 0.25), -10.0, 0.5);
  EXPECT_LT(LevelDb(y[2], 30, 48000, 0.25), -30.0);
}

TEST(CaptureEndpointChain, MicrophoneLowPassCutsAboveItsCorner) {
  for (double probe : {200.0, 8000.0}) {
    ChainRun r(IID_IRecordingEFXLib, 1, 48000);
    if (!r.Available()) GTEST_SKIP() << "chain not in this build";
    r.fx().SetDword(PKEY_CAPTURE_MICEQ_ENABLE, 1);
    r.fx().SetDword(PKEY_CAPTURE_MICEQ_LPF_ENABLE, 1);
    r.fx().SetDword(PKEY_CAPTURE_MICEQ_LPF_FREQ, 2000);
    ASSERT_TRUE(r.Lock());
    auto y = r.Run(1.0, Tone(probe, 48000, 0.25));
    // The second-order low-pass as designed, evaluated at the probe.
    const nvdsp::BiquadCoefs k = nveq::ButterworthLowPass(2000, 48000);
    const std::complex<double> z = std::polar(1.0, -2.0 * kPi * probe / 48000);
    const double b0 = k.b0, b1 = k.b1, b2 = k.b2, a1 = k.a1, a2 = k.a2;
    const double expect = Db(std::abs((b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z)));
    EXPECT_NEAR(LevelDb(y[0], probe, 48000, 0.25), expect, 0.3) << probe;
    EXPECT_LT(LevelDb(y[0], probe, 48000, 0.25), probe == 200.0 ? 0.1 : -24.0);
  }
}

// Anti-clipping on: a microphone driven to +12 dBFS leaves the endpoint stage
// below full scale once the gain has backed off; at 16 kHz the module refuses
// its Init and the stage passes the audio as it came.
TEST(CaptureEndpointChain, AntiClippingKeepsAHotMicrophoneUnderFullScale) {
  for (DWORD rate : {48000u, 16000u}) {
    ChainRun r(IID_IRecordingEFXLib, 2, rate);
    if (!r.Available()) GTEST_SKIP() << "chain not in this build";
    r.fx().SetDword(PKEY_CAPTURE_ANTICLIP_ENABLE, 1);
    ASSERT_TRUE(r.Lock(rate / 100));
    auto y = r.Run(2.0, Tone(1000, rate, 4.0));
    float peak = 0.0f;
    for (const auto& ch : y)
      for (size_t n = ch.size() * 3 / 4; n < ch.size(); ++n) peak = std::max(peak, std::fabs(ch[n]));
    if (rate == 48000) {
      EXPECT_LT(peak, 1.0f);
    } else {
      EXPECT_NEAR(peak, 4.0f, 0.01f);
    }
  }
}

TEST(CaptureModeChain, CompressorMakeUpRaisesAQuietVoice) {
  ChainRun r(IID_IRecordingMFXLib, 1, 48000);
    if (!r.Available()) GTEST_SKIP() << "chain not in this build";
  r.fx().SetDword(PKEY_CAPTURE_VOCALDRC_ENABLECOMPRESSOR, 1);
  r.fx().SetDword(PKEY_CAPTURE_VOCALDRC_ENABLENOISEGATE, 0);
  r.fx().SetDword(PKEY_CAPTURE_VOCALDRC_MAKEUPGAIN, 15);
  ASSERT_TRUE(r.Lock());
  auto y = r.Run(1.0, Tone(1000, 48000, 0.01));  // -40 dB: below the knee
  EXPECT_NEAR(LevelDb(y[0], 1000, 48000, 0.01), 15.0, 0.3);
}

TEST(CaptureModeChain, VoiceChangerPresetShiftsThePitch) {
  ChainRun r(IID_IRecordingMFXLib, 1, 48000);
    if (!r.Available()) GTEST_SKIP() << "chain not in this build";
  r.fx().SetDword(PKEY_CAPTURE_SYLVETH_ENABLE, 1);
  r.fx().SetDword(PKEY_CAPTURE_SYLVETH_PRESET, 1);  // sent as preset 2: +10 semitones
  ASSERT_TRUE(r.Lock());
  auto y = r.Run(2.0, Tone(300, 48000, 0.3));
  EXPECT_NEAR(ZeroCrossingFrequency(y[0], 48000, y[0].size() / 2, y[0].size()), 300.0 * std::exp2(10 / 12.0), 6.0);
}

// The shifter's switch also drives the HRTF slot; this chain is built without
// an HRTF module so that the shifter's own loudspeaker feeds come out.
struct WithoutHrtf {
  WithoutHrtf() {
    NvSetModuleFactoryOverride(
        [](NVModuleFactory which, INVDSP**, void*) { return which == NVModuleFactory::HRTFLib ? S_FALSE : E_NOTIMPL; },
        nullptr);
  }
  ~WithoutHrtf() { NvSetModuleFactoryOverride(nullptr, nullptr); }
};

TEST(RenderEndpointChain, SpeakerShifterPansTheCentreTowardFrontRight) {
  WithoutHrtf noHrtf;
  ChainRun r(IID_IPlaybackEFXLib, 8, 48000);
  if (!r.Available()) GTEST_SKIP() << "chain not in this build";
  r.fx().SetDword(PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1);
  for (DWORD pid = 8; pid <= 15; ++pid) r.fx().SetDword(PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(pid), 30);  // gain 1
  r.fx().SetDword(PKEY_RENDER_SPEAKERSHIFTER_ANGLE(2), 200);  // centre to +20 degrees
  ASSERT_TRUE(r.Lock());
  auto y = r.Run(0.5, Tone(1000, 48000, 0.05, 2));
  // Constant power between centre (0) and front right (45), times the fixed 2.8.
  EXPECT_NEAR(LevelDb(y[2], 1000, 48000, 0.05), Db(2.8 * std::sqrt(25.0 / 45)), 0.3);
  EXPECT_NEAR(LevelDb(y[1], 1000, 48000, 0.05), Db(2.8 * std::sqrt(20.0 / 45)), 0.3);
  EXPECT_LT(LevelDb(y[0], 1000, 48000, 0.05), -60.0);
}

// The four array keys through the capture mode chain at 48 kHz, on stationary noise: noise
// reduction to its level key (through the 16 kHz path, which also drops the band above
// 8 kHz: 4.8 dB of white noise), high-definition noise reduction at the stream rate, the
// array alone leaving the microphone as it is (the chain does not run the module for it),
// and echo cancellation with noise reduction (no far end here) still reducing the noise.
TEST(CaptureModeChain, ArrayKeysSetNoiseReduction) {
  struct Case {
    const char* name;
    DWORD nr, hdnr, array, aec, level;
    double lo, hi;  // expected drop in dB
  };
  const double band = 10.0 * std::log10(3.0);
  const Case cases[] = {
      {"nr 12 dB", 1, 0, 0, 0, 12, band + 10.0, band + 14.0},
      {"nr 20 dB", 1, 0, 0, 0, 20, band + 18.0, band + 22.0},
      {"hd nr 12 dB", 0, 1, 0, 0, 12, 10.0, 14.0},
      {"array alone", 0, 0, 1, 0, 12, -0.1, 0.1},
      {"aec and nr", 1, 0, 0, 1, 12, band + 10.0, 80.0},
  };
  std::vector<float> noise(3 * 48000);
  unsigned seed = 99;
  for (float& v : noise) {
    seed = seed * 1664525u + 1013904223u;
    v = 0.005f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);  // uniform, RMS 0.0029
  }
  for (const Case& c : cases) {
    ChainRun r(IID_IRecordingMFXLib, 1, 48000);
    if (!r.Available()) GTEST_SKIP() << "chain not in this build";
    r.fx().SetDword(PKEY_CAPTURE_NR_ENABLE, c.nr);
    r.fx().SetDword(PKEY_CAPTURE_HDNR_ENABLE, c.hdnr);
    r.fx().SetDword(PKEY_CAPTURE_MICARRAY_ENABLE, c.array);
    r.fx().SetDword(PKEY_CAPTURE_AEC_ENABLE, c.aec);
    r.fx().SetDword(PKEY_CAPTURE_NR_LEVEL, c.level);
    ASSERT_TRUE(r.Lock());
    auto y = r.Run(3.0, [&](UINT32, size_t n) { return noise[n]; });
    double ein = 0, eout = 0;
    for (size_t n = 2 * 48000; n < 3 * 48000; ++n) {
      ein += static_cast<double>(noise[n]) * noise[n];
      eout += static_cast<double>(y[0][n]) * y[0][n];
    }
    const double drop = 10.0 * std::log10(ein / eout);
    EXPECT_GT(drop, c.lo) << c.name;
    EXPECT_LT(drop, c.hi) << c.name;
  }
}

namespace {

// A 0.2 s noise burst, then silence.
float Burst(UINT32 c, size_t n, double fs) {
  if (static_cast<double>(n) >= 0.2 * fs) return 0.0f;
  std::uint32_t h = static_cast<std::uint32_t>(n) * 2654435761u + c * 97u + 1u;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return static_cast<float>(h & 0xFFFF) / 65536.0f * 0.2f - 0.1f;
}

// Energy of y between the two times (s).
double EnergyBetween(const std::vector<float>& y, double fs, double from, double to) {
  double e = 0;
  for (size_t n = static_cast<size_t>(from * fs); n < static_cast<size_t>(to * fs) && n < y.size(); ++n) e += y[n] * y[n];
  return e;
}

}  // namespace

TEST(RenderModeChain, ReverbPresetAddsARoomTail) {
  double tail[2] = {};
  for (DWORD row : {0u, 8u}) {
    ChainRun r(IID_IPlaybackMFXLib, 2, 48000);
    if (!r.Available()) GTEST_SKIP() << "chain not in this build";
    r.fx().SetDword(PKEY_RENDER_REVERB_ENABLE, 1);
    r.fx().SetDword(PKEY_RENDER_REVERB_FAMILY, 1);
    r.fx().SetDword(PKEY_RENDER_REVERB_PRESET, row);
    ASSERT_TRUE(r.Lock());
    auto y = r.Run(1.5, [](UINT32 c, size_t n) { return Burst(c, n, 48000); });
    tail[row ? 1 : 0] = EnergyBetween(y[0], 48000, 0.4, 1.2) + EnergyBetween(y[1], 48000, 0.4, 1.2);
  }
  EXPECT_LT(tail[0], 1e-8) << "the silent row adds nothing";
  EXPECT_GT(tail[1], 1e-2) << "a hall rings on after the burst";
}

TEST(CaptureModeChain, MicrophoneEchoFollowsItsLevelAtTheStreamRate) {
  for (DWORD rate : {16000u, 48000u}) {
    double tail[2] = {};
    for (int k = 0; k < 2; ++k) {
      ChainRun r(IID_IRecordingMFXLib, 1, rate);
      if (!r.Available()) GTEST_SKIP() << "chain not in this build";
      r.fx().SetDword(PKEY_CAPTURE_MICECHO_ENABLE, 1);
      r.fx().SetDword(PKEY_CAPTURE_MICECHO_LEVEL, static_cast<DWORD>(k == 0 ? 0 : -20));
      ASSERT_TRUE(r.Lock(rate / 100));
      auto y = r.Run(1.5, [rate](UINT32 c, size_t n) { return Burst(c, n, rate); });
      tail[k] = EnergyBetween(y[0], rate, 0.4, 1.2);
    }
    EXPECT_GT(tail[0], 1e-3) << rate;
    EXPECT_NEAR(10.0 * std::log10(tail[0] / tail[1]), 20.0, 1.0) << "20 dB of level; " << rate;
  }
}

TEST(CaptureModeChain, VocalEffectAddsEchoAndRoomByItsLevel) {
  // A burst on a mono and a stereo microphone: with the effect on, the tail after
  // it follows the level key, dies away, and both output channels carry it.
  for (WORD mic : {WORD{1}, WORD{2}}) {
    double tail[2] = {}, late[2] = {};
    for (int k = 0; k < 2; ++k) {
      ChainRun r(IID_IRecordingMFXLib, mic, 48000);
      if (!r.Available()) GTEST_SKIP() << "chain not in this build";
      r.fx().SetDword(PKEY_CAPTURE_VOCALEFFECT_ENABLE, 1);
      r.fx().SetDword(PKEY_CAPTURE_VOCALEFFECT_LEVEL, k == 0 ? 0 : 100);
      ASSERT_TRUE(r.Lock(480));
      auto y = r.Run(5.0, [](UINT32 c, size_t n) { return Burst(c, n, 48000); });
      tail[k] = EnergyBetween(y[0], 48000, 0.25, 1.0);
      late[k] = EnergyBetween(y[0], 48000, 4.0, 5.0);
      if (mic == 2) {
        EXPECT_GT(EnergyBetween(y[1], 48000, 0.25, 1.0), 0.3 * tail[k]);
      }
    }
    EXPECT_GT(10.0 * std::log10(tail[1] / tail[0]), 10.0) << mic << " mic: the level is heard";
    EXPECT_LT(late[1], 1e-4 * tail[1]) << mic << " mic: the echo and room die away";
  }
}

// Stereo content on the front pair of an 8-channel 96 kHz stream goes through the
// chain's bridge to 48 kHz and back: in-phase content settles on the centre
// (0.7079 x 1.4 x 1.5) and leaves the front pair.
TEST(RenderEndpointChain, SurroundUpmixMovesInPhaseContentToTheCentreAt96k) {
  ChainRun r(IID_IPlaybackEFXLib, 8, 96000);
  if (!r.Available()) GTEST_SKIP() << "chain not in this build";
  r.fx().SetDword(PKEY_RENDER_KUMORA_ENABLE, 1);
  ASSERT_TRUE(r.Lock(960));
  auto y = r.Run(1.5, [](UINT32 c, size_t n) {
    return c < 2 ? static_cast<float>(0.05 * std::sin(2.0 * kPi * 1000.0 * static_cast<double>(n) / 96000.0)) : 0.0f;
  });
  EXPECT_NEAR(LevelDb(y[2], 1000, 96000, 0.05), Db(0.7079 * 1.4 * 1.5), 0.5);
  EXPECT_LT(LevelDb(y[0], 1000, 96000, 0.05), -30.0);
  EXPECT_LT(LevelDb(y[6], 1000, 96000, 0.05), -30.0);
}

// With the speaker shifter's switch on, the HRTF renders the front-left channel
// to both ears, the left one louder, and leaves the other channels silent.
TEST(RenderEndpointChain, HrtfRendersFrontLeftNearerTheLeftEar) {
  ChainRun r(IID_IPlaybackEFXLib, 8, 48000);
  if (!r.Available()) GTEST_SKIP() << "chain not in this build";
  r.fx().SetDword(PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1);
  for (DWORD pid = 8; pid <= 15; ++pid) r.fx().SetDword(PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(pid), 30);
  ASSERT_TRUE(r.Lock());
  auto y = r.Run(0.5, Tone(3000, 48000, 0.05, 0));
  const double left = LevelDb(y[0], 3000, 48000, 0.05);
  const double right = LevelDb(y[1], 3000, 48000, 0.05);
  EXPECT_GT(left, right + 3.0);
  EXPECT_GT(right, -40.0);
  EXPECT_LT(LevelDb(y[4], 3000, 48000, 0.05), -60.0);
}
