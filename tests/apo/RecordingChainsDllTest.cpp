// The two capture APO classes through the built DLL, driven by the engine
// emulation: the chains they own, their keys at lock and live (through both
// notification routes), and the render loopback they open or not.
#include <gtest/gtest.h>

#include <audioclient.h>

#include <cmath>
#include <limits>

#include "NvTestHost.h"
#include "chains/CaptureKeys.h"
#include "../chains/ToneMeasure.h"

using namespace nvhost;
using captest::BlockFn;

namespace {

BlockFn ApoFn(Apo& apo) {
  return [&apo](const float* in, float* out, unsigned frames) {
    Block b = apo.Process(in, frames);
    EXPECT_EQ(b.frames, frames);
    EXPECT_TRUE(b.guardIntact);
    EXPECT_EQ(b.unwritten, 0u);
    std::copy(b.out.begin(), b.out.end(), out);
  };
}

// Counts what the APO asks the fake devices to activate as an audio client.
struct ClientActivations {
  int count = 0;
  ClientActivations() {
    Engine::Get().SetActivateHook([this](const DeviceDesc&, REFIID iid, DWORD, PROPVARIANT*, void**) {
      if (IsEqualIID(iid, __uuidof(IAudioClient))) ++count;
      return E_NOINTERFACE;
    });
  }
  ~ClientActivations() { Engine::Get().SetActivateHook(nullptr); }
};

}  // namespace

TEST(CaptureDll, ModeStageWidensMonoAndCleansNonFiniteInput) {
  for (UINT32 size : {56u, 80u}) {
    SCOPED_TRACE(size);
    ClientActivations clients;
    Apo apo;
    ASSERT_EQ(apo.Create(ApoClass::RecordingMFX), S_OK);
    InitOptions o;
    o.recordSize = size;
    ASSERT_TRUE(SUCCEEDED(apo.Initialize(o)));
    ASSERT_EQ(apo.Lock(Format::Float(1, 48000), Format::Float(2, 48000), 480), S_OK);
    std::vector<float> in(480);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.001f * static_cast<float>(i);
    in[7] = std::numeric_limits<float>::quiet_NaN();
    in[9] = std::numeric_limits<float>::infinity();
    Block b = apo.Process(in);
    ASSERT_EQ(b.out.size(), 960u);
    for (size_t i = 0; i < in.size(); ++i) {
      const float want = (i == 7 || i == 9) ? 0.0f : in[i];
      EXPECT_EQ(b.out[2 * i], want) << i;
      EXPECT_EQ(b.out[2 * i + 1], want) << i;
    }
    EXPECT_EQ(clients.count, 0);  // no echo cancellation: no loopback
    EXPECT_EQ(apo.ReleaseAll(), 0u);
  }
}

// Echo cancellation with noise reduction asks for the render loopback and runs the
// microphone-array module: the widened output stays finite whatever the input holds.
TEST(CaptureDll, ModeStageEchoCancellationOpensTheLoopback) {
  ClientActivations clients;
  Apo apo;
  ASSERT_EQ(apo.Create(ApoClass::RecordingMFX), S_OK);
  apo.SetFxValue(PKEY_CAPTURE_AEC_ENABLE, 1);
  apo.SetFxValue(PKEY_CAPTURE_NR_ENABLE, 1);
  ASSERT_TRUE(SUCCEEDED(apo.Initialize({})));
  ASSERT_EQ(apo.Lock(Format::Float(1, 48000), Format::Float(2, 48000), 480), S_OK);
  EXPECT_EQ(clients.count, 1);
  std::vector<float> in(480);
  for (int k = 0; k < 20; ++k) {
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.3f * static_cast<float>(std::sin(0.05 * (k * 480 + i)));
    in[7] = std::numeric_limits<float>::quiet_NaN();
    Block b = apo.Process(in);
    ASSERT_EQ(b.out.size(), 960u);
    for (size_t i = 0; i < in.size(); ++i) {
      ASSERT_TRUE(std::isfinite(b.out[2 * i])) << i;
      ASSERT_EQ(b.out[2 * i], b.out[2 * i + 1]) << i;
    }
  }
  EXPECT_EQ(apo.ReleaseAll(), 0u);
}

TEST(CaptureDll, EndpointStageEqualiserKeysAtLockAndLive) {
  for (UINT32 size : {56u, 80u}) {
    SCOPED_TRACE(size);
    Apo apo;
    ASSERT_EQ(apo.Create(ApoClass::RecordingEFX), S_OK);
    apo.SetFxValue(PKEY_CAPTURE_MICEQ_ENABLE, 1);
    apo.SetFxValue({PKEY_CAPTURE_MICEQ_BANDS.fmtid, PKEY_CAPTURE_MICEQ_BANDS.pid + 5}, 6);  // 1000 Hz +6 dB
    InitOptions o;
    o.recordSize = size;
    ASSERT_TRUE(SUCCEEDED(apo.Initialize(o)));
    ASSERT_EQ(apo.Lock(Format::Float(1, 48000), Format::Float(2, 48000), 480), S_OK);
    auto g = captest::ToneGainDb(ApoFn(apo), 2, 1000);
    EXPECT_NEAR(g[0], 6.0, 0.5);
    EXPECT_NEAR(g[1], g[0], 1e-6);
    // Live, through the record's notification route.
    apo.ChangeProperty(PKEY_CAPTURE_MICEQ_PREGAIN, static_cast<UINT32>(-6));
    EXPECT_NEAR(captest::ToneGainDb(ApoFn(apo), 2, 1000)[0], 0.0, 0.5);
    apo.ChangeProperty(PKEY_CAPTURE_MICEQ_ENABLE, 0);  // off: the APO passes the microphone through
    EXPECT_NEAR(captest::ToneGainDb(ApoFn(apo), 2, 1000)[0], 0.0, 1e-6);
    apo.ChangeProperty(PKEY_CAPTURE_MICEQ_ENABLE, 1);
    EXPECT_NEAR(captest::ToneGainDb(ApoFn(apo), 2, 1000)[0], 0.0, 0.5);
    EXPECT_EQ(apo.ReleaseAll(), 0u);
  }
}

TEST(CaptureDll, ModeStageVoiceChangerPlaysTheStoredPresetWhenSwitchedOnLive) {
  Apo apo;
  ASSERT_EQ(apo.Create(ApoClass::RecordingMFX), S_OK);
  apo.SetFxValue(PKEY_CAPTURE_SYLVETH_ENABLE, 0);
  apo.SetFxValue(PKEY_CAPTURE_SYLVETH_PRESET, 3);  // module preset 4: five semitones up
  ASSERT_TRUE(SUCCEEDED(apo.Initialize()));
  ASSERT_EQ(apo.Lock(Format::Float(1, 48000), Format::Float(1, 48000), 480), S_OK);
  EXPECT_EQ(captest::PitchHz(ApoFn(apo), 1, 600, 1500), 1000.0);
  apo.ChangeProperty(PKEY_CAPTURE_SYLVETH_ENABLE, 1);
  EXPECT_NEAR(captest::PitchHz(ApoFn(apo), 1, 600, 1500), 1000.0 * std::pow(2.0, 5.0 / 12), 10.0);
  EXPECT_EQ(apo.ReleaseAll(), 0u);
}
