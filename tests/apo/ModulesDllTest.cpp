// What a listener gets from the modules with algorithms of their own, through the
// built DLL driven the way the audio engine drives it: settings in the effects
// property store, audio through APOProcess.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "NvTestHost.h"
#include "chains/CaptureKeys.h"
#include "chains/PlaybackMFXKeys.h"

using nvhost::Apo;
using nvhost::ApoClass;
using nvhost::Format;

namespace {

constexpr double kPi = 3.14159265358979323846;

PROPERTYKEY Pid(PROPERTYKEY k, DWORD pid) {
  k.pid = pid;
  return k;
}

// One locked APO object of a class on `channels` at 48 kHz, 480-frame blocks.
struct Stage {
  Stage(ApoClass cls, UINT32 channels, const std::function<void(Apo&)>& settings) : ch(channels) {
    EXPECT_EQ(apo.Create(cls), S_OK);
    settings(apo);
    EXPECT_TRUE(SUCCEEDED(apo.Initialize()));
    EXPECT_TRUE(SUCCEEDED(apo.Lock(Format::Float(channels, 48000), Format::Float(channels, 48000), 480)));
  }
  // `seconds` of a tone at f on channel `only` (every channel when negative);
  // returns output channel `probe`.
  std::vector<float> Tone(double f, double a, double seconds, int only, UINT32 probe) {
    const size_t frames = static_cast<size_t>(seconds * 48000);
    std::vector<float> x(frames * ch, 0.0f);
    for (size_t i = 0; i < frames; ++i)
      for (UINT32 c = 0; c < ch; ++c)
        if (only < 0 || static_cast<int>(c) == only)
          x[i * ch + c] = static_cast<float>(a * std::sin(2 * kPi * f * static_cast<double>(i) / 48000));
    std::vector<float> y = apo.Run(x, 480);
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames && i * ch + probe < y.size(); ++i) out[i] = y[i * ch + probe];
    return out;
  }
  Apo apo;
  UINT32 ch;
};

// Level of the component at f over the second half, in dB relative to a.
double LevelDb(const std::vector<float>& y, double f, double a) {
  double s = 0, c = 0;
  const size_t from = y.size() / 2;
  for (size_t n = from; n < y.size(); ++n) {
    s += y[n] * std::sin(2 * kPi * f * static_cast<double>(n) / 48000);
    c += y[n] * std::cos(2 * kPi * f * static_cast<double>(n) / 48000);
  }
  return 20 * std::log10(2 * std::hypot(s, c) / static_cast<double>(y.size() - from) / a);
}

double Pitch(const std::vector<float>& y) {
  size_t first = 0, last = 0, count = 0;
  for (size_t n = y.size() / 2 + 1; n < y.size(); ++n)
    if (y[n - 1] < 0.0f && y[n] >= 0.0f) {
      if (count++ == 0) first = n;
      last = n;
    }
  return count < 2 ? 0.0 : static_cast<double>(count - 1) * 48000 / static_cast<double>(last - first);
}

}  // namespace

TEST(ModulesDll, RenderModeEqualiserBandAndLiveChange) {
  Stage s(ApoClass::PlaybackMFX, 2, [](Apo& a) {
    a.SetFxValue(PKEY_RENDER_EQ_ENABLE, 1);
    a.SetFxValue(Pid(PKEY_RENDER_EQ_BANDS, 6), 12);   // band 6: 1 kHz, +12 dB
    a.SetFxValue(Pid(PKEY_RENDER_EQ_BANDS, 26), 20);  // Q 2.0
  });
  EXPECT_NEAR(LevelDb(s.Tone(1000, 0.05, 1.0, -1, 0), 1000, 0.05), 12.0, 0.5);
  EXPECT_NEAR(LevelDb(s.Tone(100, 0.05, 0.5, -1, 1), 100, 0.05), 0.0, 0.3);
  // A live change of one band key re-sends the table: the band now cuts.
  s.apo.ChangeProperty(Pid(PKEY_RENDER_EQ_BANDS, 6), static_cast<UINT32>(-12));
  EXPECT_NEAR(LevelDb(s.Tone(1000, 0.05, 1.0, -1, 0), 1000, 0.05), -12.0, 0.5);
}

TEST(ModulesDll, RenderModeKeyShiftAndVocalCancellation) {
  Stage k(ApoClass::PlaybackMFX, 2, [](Apo& a) {
    a.SetFxValue(PKEY_RENDER_KEYSHIFT_ENABLE, 1);
    a.SetFxValue(PKEY_RENDER_KEYSHIFT_KEY, static_cast<UINT32>(-12));
  });
  EXPECT_NEAR(Pitch(k.Tone(600, 0.3, 2.0, -1, 0)), 300.0, 3.0);

  Stage v(ApoClass::PlaybackMFX, 2, [](Apo& a) {
    a.SetFxValue(PKEY_RENDER_VOCALCANCEL_ENABLE, 1);
    a.SetFxValue(PKEY_RENDER_VOCALCANCEL_LEVEL, 100);
  });
  EXPECT_LT(LevelDb(v.Tone(440, 0.3, 0.5, -1, 0), 440, 0.3), -60.0);  // the centred tone is gone
}

TEST(ModulesDll, RenderModeBassReachesTheLowFrequencyChannel) {
  Stage s(ApoClass::PlaybackMFX, 6, [](Apo& a) {
    a.SetFxValue(PKEY_RENDER_BASSMANAGER_ENABLE, 1);
    a.SetFxValue(PKEY_RENDER_BASSMANAGER_SPEAKERFLAGS, 0x3);
    a.SetFxValue(PKEY_RENDER_BASSMANAGER_GAIN, 12);
  });
  EXPECT_NEAR(LevelDb(s.Tone(30, 0.25, 1.0, 2, 3), 30, 0.25), -10.0, 0.5);
}

TEST(ModulesDll, CaptureEqualiserCompressorAndVoiceChanger) {
  Stage eq(ApoClass::RecordingEFX, 1, [](Apo& a) {
    a.SetFxValue(PKEY_CAPTURE_MICEQ_ENABLE, 1);
    a.SetFxValue(PKEY_CAPTURE_MICEQ_HPF_ENABLE, 1);
    a.SetFxValue(PKEY_CAPTURE_MICEQ_HPF_FREQ, 1000);
  });
  EXPECT_LT(LevelDb(eq.Tone(250, 0.25, 0.5, -1, 0), 250, 0.25), -20.0);  // two octaves below a 2nd-order corner

  Stage drc(ApoClass::RecordingMFX, 1, [](Apo& a) {
    a.SetFxValue(PKEY_CAPTURE_VOCALDRC_ENABLECOMPRESSOR, 1);
    a.SetFxValue(PKEY_CAPTURE_VOCALDRC_MAKEUPGAIN, 15);
  });
  EXPECT_NEAR(LevelDb(drc.Tone(1000, 0.01, 1.0, -1, 0), 1000, 0.01), 15.0, 0.3);

  Stage vc(ApoClass::RecordingMFX, 1, [](Apo& a) {
    a.SetFxValue(PKEY_CAPTURE_SYLVETH_ENABLE, 1);
    a.SetFxValue(PKEY_CAPTURE_SYLVETH_PRESET, 0);  // preset 1: -6 semitones
  });
  EXPECT_NEAR(Pitch(vc.Tone(400, 0.3, 2.0, -1, 0)), 400.0 * std::exp2(-6 / 12.0), 4.0);
}
