// The capture mode chain's render loopback under Wine: a fake render device in
// loopback feeds packets to the chain's own thread, and a recording module in
// the microphone-array slot shows the reference it receives.
#include <gtest/gtest.h>

#include <memory>

#include "chains/CaptureKeys.h"
#include "chains/RecordingMFXLib.h"
#include "FakeModuleFactories.h"
#include "FakeCaptureModule.h"
#include "FakeRenderDevice.h"

using namespace captest;

namespace {

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    client.SetMix(2, 48000);
    reg = std::make_unique<EnumeratorRegistration>(&enumerator);
    ASSERT_TRUE(reg->ok);
    InstallFactoryHook([this](const std::string& name, INVDSP** out) {
      if (name != "BeamFormingLib") return false;
      bf = new RecordingModule(name, nullptr);
      bf->AddRef();  // one for the test
      *out = bf;
      return true;
    });
    chain = new CRecordingMFXLib();
    chain->AddRef();
    ASSERT_TRUE(SUCCEEDED(chain->Init(&endpoint, &fx)));  // S_FALSE: no voice-conversion module
    ASSERT_NE(bf, nullptr);
  }
  void TearDown() override {
    if (chain) chain->Release();
    RemoveFactoryHook();
    if (bf) bf->Release();
    reg.reset();
    CoUninitialize();
  }
  HRESULT Lock(WORD ch, UINT32 frames, DWORD rate) {
    WAVEFORMATEX f = Float32(ch, rate);
    return chain->ValidateFormat(&f, &f, frames, &fx);
  }
  void EnableEchoCancellation() {
    fx.Set(PKEY_CAPTURE_AEC_ENABLE, 1);
    fx.Set(PKEY_CAPTURE_NR_ENABLE, 1);
  }
  // Runs one call; returns what the module found in channel 1 (the reference slot).
  std::vector<float> ReferenceSeen(UINT32 frames) {
    std::vector<float> in(frames, 0.1f), out(frames);
    EXPECT_EQ(chain->Process(in.data(), out.data(), frames), S_OK);
    return bf->seen.at(1);
  }
  // True when the thread with this id has ended (or is gone) within 2 s.
  static bool ThreadEnded(DWORD id) {
    HANDLE h = OpenThread(SYNCHRONIZE, FALSE, id);
    if (!h) return true;
    const bool ended = WaitForSingleObject(h, 10000) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
  }

  FakeCaptureClient capture;
  FakeAudioClient client{&capture};
  FakeDevice device{&client};
  FakeEnumerator enumerator{&device};
  std::unique_ptr<EnumeratorRegistration> reg;
  FakeStore endpoint, fx;
  RecordingModule* bf = nullptr;
  CRecordingMFXLib* chain = nullptr;
};

}  // namespace

TEST_F(Loopback, StartsAtTheFirstLockWithEchoCancellationAndFeedsTheModule) {
  ASSERT_EQ(Lock(1, 480, 48000), S_OK);
  EXPECT_EQ(device.activateCalls, 0);  // echo cancellation off: no loopback

  EnableEchoCancellation();
  ASSERT_EQ(Lock(1, 480, 48000), S_OK);
  EXPECT_EQ(enumerator.dataFlow, eRender);
  EXPECT_EQ(enumerator.deviceRole, eConsole);
  EXPECT_EQ(client.shareMode, AUDCLNT_SHAREMODE_SHARED);
  EXPECT_EQ(client.streamFlags, 0x60000u);  // loopback, event callback
  EXPECT_EQ(client.bufferDuration, 100000);
  EXPECT_EQ(client.periodicity, 0);
  EXPECT_NE(client.event, nullptr);
  EXPECT_EQ(client.startCalls, 1);

  // A stereo packet of the call's length reaches the module as its mono fold.
  ASSERT_TRUE(client.Play(ConstantPacket(480, {0.5f, 0.25f})));
  auto ref = ReferenceSeen(480);
  EXPECT_FLOAT_EQ(ref[0], 0.375f);
  EXPECT_FLOAT_EQ(ref[479], 0.375f);
  EXPECT_EQ(capture.priority, THREAD_PRIORITY_TIME_CRITICAL);
  EXPECT_TRUE(capture.comAlreadyInitialised);  // the thread joined an apartment itself

  // A silent packet gives a silent reference.
  ASSERT_TRUE(client.Play(ConstantPacket(480, {0.5f, 0.25f}, AUDCLNT_BUFFERFLAGS_SILENT)));
  ref = ReferenceSeen(480);
  EXPECT_EQ(ref[0], 0.0f);

  // Later locks leave the running loopback as it is, with a reference for their longer blocks.
  ASSERT_EQ(Lock(1, 960, 48000), S_OK);
  EXPECT_EQ(device.activateCalls, 1);
  EXPECT_EQ(client.initCalls, 1);
  ASSERT_TRUE(client.Play(ConstantPacket(960, {0.5f, 0.25f})));
  ref = ReferenceSeen(960);
  EXPECT_FLOAT_EQ(ref[959], 0.375f);
}

TEST_F(Loopback, APacketLongerThanTheReferenceIsCutAndNotUsed) {
  EnableEchoCancellation();
  ASSERT_EQ(Lock(1, 160, 16000), S_OK);
  ASSERT_TRUE(client.Play(ConstantPacket(480, {0.5f, 0.5f})));
  for (float v : ReferenceSeen(160)) ASSERT_EQ(v, 0.0f);
  ASSERT_TRUE(client.Play(ConstantPacket(160, {0.5f, 0.5f})));
  EXPECT_FLOAT_EQ(ReferenceSeen(160)[159], 0.5f);
}

TEST_F(Loopback, DestructionJoinsTheThreadBeforeReleasingTheClient) {
  EnableEchoCancellation();
  ASSERT_EQ(Lock(1, 480, 48000), S_OK);
  ASSERT_TRUE(client.Play(ConstantPacket(480, {0.1f, 0.1f})));
  const DWORD thread = capture.threadId;
  ASSERT_NE(thread, 0u);
  const ULONG clientRefs = client.refs, captureRefs = capture.refs;
  EXPECT_GT(clientRefs, 1u);
  chain->Release();
  chain = nullptr;
  EXPECT_TRUE(ThreadEnded(thread));
  EXPECT_EQ(client.stopCalls, 1);
  EXPECT_EQ(client.refs, 1u);
  EXPECT_EQ(capture.refs, 1u);
  EXPECT_LT(capture.refs, captureRefs);
}

TEST_F(Loopback, AFailedWaitEndsTheThread) {
  EnableEchoCancellation();
  ASSERT_EQ(Lock(1, 480, 48000), S_OK);
  ASSERT_TRUE(client.Play(ConstantPacket(480, {0.1f, 0.1f})));
  // Open the thread before the event goes: a handle made after the close could
  // take the closed event's value and turn the thread's failing wait into a real one.
  HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, capture.threadId);
  ASSERT_NE(thread, nullptr);
  // The thread closes its own render event while it reads the next packet, so its
  // next wait fails at once, and would again and again: it must end, not spin.
  capture.closeOnNextSize = client.event;
  ASSERT_TRUE(client.Play(ConstantPacket(480, {0.1f, 0.1f})));
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  const int calls = capture.sizeCalls;
  Sleep(20);
  EXPECT_EQ(capture.sizeCalls, calls);
}

TEST_F(Loopback, ANonFloatMixStartsNothingAndARetryReplacesTheClient) {
  client.SetMix(2, 48000, false);
  EnableEchoCancellation();
  ASSERT_EQ(Lock(1, 480, 48000), S_OK);
  EXPECT_EQ(client.initCalls, 0);
  EXPECT_EQ(client.startCalls, 1);  // started anyway; its failure is only logged
  EXPECT_EQ(client.refs, 2u);       // the chain holds the client of the failed start
  for (float v : ReferenceSeen(480)) ASSERT_EQ(v, 0.0f);

  // Float mixes of other sample widths would be read 4 bytes a sample: not used either.
  for (WORD bits : {16, 64}) {
    client.SetMix(2, 48000, true, bits);
    ASSERT_EQ(Lock(1, 480, 48000), S_OK);
    EXPECT_EQ(client.initCalls, 0) << bits;
  }

  // The next lock tries again in full and lets the earlier client go first.
  client.SetMix(2, 48000, true);
  ASSERT_EQ(Lock(1, 480, 48000), S_OK);
  EXPECT_EQ(device.activateCalls, 4);
  EXPECT_EQ(client.initCalls, 1);
  EXPECT_EQ(client.refs, 2u);
  ASSERT_TRUE(client.Play(ConstantPacket(480, {0.2f, 0.2f})));
  EXPECT_FLOAT_EQ(ReferenceSeen(480)[0], 0.2f);
}
