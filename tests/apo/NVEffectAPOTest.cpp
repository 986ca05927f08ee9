// The APO objects through the DLL: initialisation, notifications, formats,
// locking, the real-time pass-through and the PCM dumps.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "NvTestHost.h"

using namespace nvhost;

namespace {
// Expected value of an output channel that no input feeds. The render test's tolerance is
// relative, 1e-16 at this level, so a plain zero in its place fails.
constexpr float kFill = 1e-12f;

// The fixed seed gives the same samples on each run. Neighbouring samples differ, so an exact
// comparison also catches shifted or swapped channels.
std::vector<float> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = d(rng);
  return x;
}

// An object initialised with the 88-byte record in the given mode (RAW: the chain never runs).
void InitWithMode(Apo& apo, ApoClass cls, const GUID& mode) {
  // A failed ASSERT returns from this helper only; the calling test goes on with whatever object
  // it has. The same holds for the ASSERT in SetSwitch.
  ASSERT_EQ(apo.Create(cls), S_OK);
  InitOptions o;
  o.recordSize = 88;
  o.mode = mode;
  ASSERT_TRUE(SUCCEEDED(apo.Initialize(o)));
}

void SetSwitch(const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  // KEY_WOW64_64KEY selects the 64-bit registry view whatever the bitness of the test process.
  // Writing under HKEY_LOCAL_MACHINE needs the matching rights. The value outlives the process, so
  // a test that sets a switch to 1 must also set it back to 0.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Norvale\\APOLog", 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(key);
}

// A missing file gives an empty vector, which shows up as a failed comparison in the caller. Bytes
// after the last whole float are dropped: 10 bytes give 2 floats.
std::vector<float> ReadFloats(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<float> v(bytes.size() / sizeof(float));
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
  return v;
}

}  // namespace

// --- Initialisation ---------------------------------------------------------------------------

TEST(ApoInitialize, RefusesBadRecordsWithoutChangingAnything) {
  for (ApoClass cls : {ApoClass::PlaybackEFX, ApoClass::RecordingMFX}) {
    SCOPED_TRACE(Info(cls).name);
    Apo apo;
    ASSERT_EQ(apo.Create(cls), S_OK);
    // Large enough for the biggest size tried below, so each refusal concerns the arguments and
    // not the memory behind them.
    BYTE record[96] = {};
    // The two halves of a bad pair have different codes: a size without data is E_INVALIDARG, data
    // without a size is E_POINTER.
    EXPECT_EQ(apo.InitializeRaw(56, nullptr), E_INVALIDARG);
    EXPECT_EQ(apo.InitializeRaw(0, record), E_POINTER);
    // 72 lies between the accepted sizes 56 and 80, and 96 lies above the largest, 88. Sizes are
    // thus matched exactly, not as a minimum.
    EXPECT_EQ(apo.InitializeRaw(72, record), E_INVALIDARG);
    EXPECT_EQ(apo.InitializeRaw(96, record), E_INVALIDARG);
    // The engine's client list is shared by the tests in this process, so this also relies on
    // earlier tests having released their objects.
    EXPECT_TRUE(Engine::Get().Clients().empty()) << "a refused record registers nothing";
  }
}

TEST(ApoInitialize, EndpointCallbackFor56And88NotFor80) {
  for (UINT32 size : {56u, 88u, 80u}) {
    SCOPED_TRACE(size);
    Apo apo;
    ASSERT_EQ(apo.Create(ApoClass::PlaybackMFX), S_OK);
    InitOptions o;
    o.recordSize = size;
    ASSERT_TRUE(SUCCEEDED(apo.Initialize(o)));
    EXPECT_EQ(Engine::Get().IsRegistered(apo.NotificationClient()), size != 80);
    // A second Initialize keeps exactly one registration.
    ASSERT_TRUE(SUCCEEDED(apo.Initialize(o)));
    // Counts entries instead of asking IsRegistered, which could not tell one registration from
    // two.
    size_t mine = 0;
    for (IMMNotificationClient* c : Engine::Get().Clients()) mine += c == apo.NotificationClient() ? 1 : 0;
    EXPECT_EQ(mine, size != 80 ? 1u : 0u);
    // Fetched before the release, because the object can no longer be asked for it afterwards.
    IMMNotificationClient* client = apo.NotificationClient();
    EXPECT_EQ(apo.ReleaseAll(), 0u);
    EXPECT_FALSE(Engine::Get().IsRegistered(client)) << "the last release unregisters";
  }
}

TEST(ApoInitialize, Record80UsesLoggingServiceAndUserStoreAndReleasesThem) {
  for (ApoClass cls : kAllClasses) {
    SCOPED_TRACE(Info(cls).name);
    Apo apo;
    ASSERT_EQ(apo.Create(cls), S_OK);
    InitOptions o;
    o.recordSize = 80;
    ASSERT_TRUE(SUCCEEDED(apo.Initialize(o)));
    // Exactly one message is expected, and its wording depends on the class: render EFX and SFX
    // use the first text, the other classes the second.
    ASSERT_EQ(apo.LogMessages().size(), 1u);
    const std::wstring expected = cls == ApoClass::PlaybackEFX || cls == ApoClass::PlaybackSFX
                                      ? L"[NV] QueryService IAudioProcessingObjectLoggingService OK."
                                      : L"----QueryService IAudioProcessingObjectLoggingService OK";
    EXPECT_EQ(apo.LogMessages()[0], expected);
    ASSERT_EQ(apo.ActivationContexts().size(), 1u);
    EXPECT_TRUE(IsEqualGUID(apo.ActivationContexts()[0], Info(cls).context));
    EXPECT_EQ(LiveEffectsStoreServices(), 0) << "the effects-store service is released after use";

    // Initialize with this record does not register with the engine; the object instead describes
    // the one notification it wants, a property change in its own class's store context.
    APO_NOTIFICATION_DESCRIPTOR* d = nullptr;
    DWORD count = 0;
    ASSERT_EQ(apo.Notifications()->GetApoNotificationRegistrationInfo(&d, &count), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(d->type, APO_NOTIFICATION_TYPE_SYSTEM_EFFECTS_PROPERTY_CHANGE);
    EXPECT_TRUE(IsEqualGUID(d->audioSystemEffectsPropertyChange.propertyStoreContext, Info(cls).context));
    ASSERT_NE(d->audioSystemEffectsPropertyChange.device, nullptr);
    // The caller owns both the descriptor array and the device reference inside it. The reference
    // must go first, since freeing the array loses the pointer.
    d->audioSystemEffectsPropertyChange.device->Release();
    CoTaskMemFree(d);
    EXPECT_EQ(apo.ReleaseAll(), 0u);
    // Unlike the effects-store service, the logging service may stay held while the object lives;
    // the last release has to let it go.
    EXPECT_EQ(LiveLoggingServices(), 0);
  }
}

TEST(ApoInitialize, Record80Failures) {
  {
    Apo apo;
    ASSERT_EQ(apo.Create(ApoClass::PlaybackEFX), S_OK);
    InitOptions o;
    o.recordSize = 80;
    o.loggingService = false;
    // Only failure is required here, while the missing device collection below must give exactly
    // E_INVALIDARG.
    EXPECT_TRUE(FAILED(apo.Initialize(o)));
  }
  {
    Apo apo;
    ASSERT_EQ(apo.Create(ApoClass::PlaybackEFX), S_OK);
    InitOptions o;
    o.recordSize = 80;
    o.deviceCollection = false;
    EXPECT_EQ(apo.Initialize(o), E_INVALIDARG);
  }
  {
    // An empty collection: no endpoint device, so no APO notifications either.
    Apo apo;
    ASSERT_EQ(apo.Create(ApoClass::RecordingEFX), S_OK);
    InitOptions o;
    o.recordSize = 80;
    o.emptyCollection = true;
    EXPECT_TRUE(SUCCEEDED(apo.Initialize(o)));
    // Both outputs start with junk values, so the checks below prove that the failing call clears
    // them itself.
    APO_NOTIFICATION_DESCRIPTOR* d = reinterpret_cast<APO_NOTIFICATION_DESCRIPTOR*>(0x1);
    DWORD count = 7;
    EXPECT_EQ(apo.Notifications()->GetApoNotificationRegistrationInfo(&d, &count), E_FAIL);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(count, 0u);
  }
}

// A record without an endpoint store: the chain's Init refuses (E_POINTER), Initialize
// returns that, and the object carries on without a chain, passing audio through.
TEST(ApoInitialize, WithoutEndpointStoreTheChainIsDropped) {
  for (ApoClass cls : kAllClasses) {
    SCOPED_TRACE(Info(cls).name);
    Apo apo;
    ASSERT_EQ(apo.Create(cls), S_OK);
    InitOptions o;
    o.endpointStore = false;
    EXPECT_EQ(apo.Initialize(o), E_POINTER);
    // The failed Initialize does not block the lock; the object still has to take part in the
    // stream.
    ASSERT_EQ(apo.Lock(Format::Float(2, 48000), Format::Float(2, 48000), 480), S_OK);
    // 480 stereo frames at 2.0, above full scale, so a limiter still in the path would change
    // them.
    const std::vector<float> in(960, 2.0f);
    EXPECT_EQ(apo.Process(in).out, in);
    UINT32 channels = 99;
    // Only the capture classes count as initialised (the base's cached value stays 0).
    const HRESULT hr = apo.Object()->GetInputChannelCount(&channels);
    // After this failed Initialize the capture classes give the same answer as the render ones.
    // The next test shows them returning S_OK once Initialize has succeeded.
    EXPECT_EQ(hr, APOERR_NOT_INITIALIZED);
  }
}

TEST(ApoInitialize, InputChannelCountAnswersOnCaptureClassesOnly) {
  for (ApoClass cls : kAllClasses) {
    SCOPED_TRACE(Info(cls).name);
    Apo apo;
    ASSERT_EQ(apo.Create(cls), S_OK);
    ASSERT_TRUE(SUCCEEDED(apo.Initialize()));
    // A start value other than 0 shows that the capture classes really write the count, which is 0
    // as nothing has been locked yet.
    UINT32 channels = 99;
    if (Info(cls).render) {
      EXPECT_EQ(apo.Object()->GetInputChannelCount(&channels), APOERR_NOT_INITIALIZED);
    } else {
      EXPECT_EQ(apo.Object()->GetInputChannelCount(&channels), S_OK);
      EXPECT_EQ(channels, 0u);
    }
  }
}

// --- Pass-through and channel conversion ----------------------------------------------------------

TEST(ApoProcess, EveryClassAndRecordSizePassesAudioThrough) {
  for (ApoClass cls : kAllClasses) {
    for (UINT32 size : {56u, 80u, 88u}) {
      SCOPED_TRACE(testing::Message() << Info(cls).name << " record " << size);
      Apo apo;
      ASSERT_EQ(apo.Create(cls), S_OK);
      InitOptions o;
      o.recordSize = size;
      o.mode = AUDIO_SIGNALPROCESSINGMODE_RAW;
      ASSERT_TRUE(SUCCEEDED(apo.Initialize(o)));
      ASSERT_EQ(apo.Lock(Format::Float(2, 48000), Format::Float(2, 48000), 480), S_OK);
      const std::vector<float> in = Noise(480 * 2, 7);
      // One lock serves all three lengths: 480 is its maximum, and the shorter blocks must report
      // and write their own length only.
      for (UINT32 frames : {480u, 441u, 1u}) {
        Block b = apo.Process(in.data(), frames);
        EXPECT_EQ(b.frames, frames);
        EXPECT_EQ(b.flags, static_cast<UINT32>(BUFFER_VALID));
        EXPECT_TRUE(b.guardIntact);
        // RAW mode with equal formats must return the input bit for bit, so no tolerance is
        // allowed.
        EXPECT_EQ(b.out, std::vector<float>(in.begin(), in.begin() + 2 * frames));
      }
      EXPECT_EQ(apo.Unlock(), S_OK);
      EXPECT_EQ(apo.ReleaseAll(), 0u);
    }
  }
}

// Render objects convert with the fixed rules and complete every other channel
// (common channels copied, the rest at 1e-12).
TEST(ApoProcess, RenderConversionCompletesEveryOutputChannel) {
  struct Case {
    UINT32 in, out;
    std::vector<float> frame;  // output of one frame whose inputs are 1, 2, 4, 8, ...
  };
  const float F = kFill;
  // Input channel c carries 2^c, so an output value shows which channels went into it. For 6 -> 2
  // the left side is 1 + 0.707 x (4 + 8) + 16 = 25.484, and the right side is 2 + 8.484 + 32 =
  // 42.484.
  const std::vector<Case> cases = {
      {2, 6, {1, 2, F, F, F, F}},
      {6, 2, {25.484f, 42.484f}},              // C + LFE at 0.707, surrounds to their side
      {8, 1, {69.984f}},
      {4, 8, {1, 2, F, F, 4, 8, F, F}},
      {4, 10, {1, 2, F, F, 4, 8, F, F, F, F}},  // the rule stops at 8: the rest is filled
      {6, 5, {1, 2, 4, 8, 16}},                // no rule: common channels copied
      {4, 3, {1, 2, 4}},
      {8, 12, {1, 2, 4, 8, 16, 32, 64, 128, F, F, F, F}},
      {3, 5, {1, 2, 4, F, F}},
      {10, 10, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512}},
      {12, 2, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
    Apo apo;
    // RAW keeps the effect chain out, so the values come from the channel conversion alone.
    InitWithMode(apo, ApoClass::PlaybackMFX, AUDIO_SIGNALPROCESSINGMODE_RAW);
    ASSERT_EQ(apo.Lock(Format::Float(c.in, 48000), Format::Float(c.out, 48000), 64), S_OK);
    std::vector<float> in(64 * c.in);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(1u << (i % c.in));
    Block b = apo.Process(in);
    EXPECT_EQ(b.unwritten, 0u);
    EXPECT_TRUE(b.guardIntact);
    ASSERT_EQ(b.out.size(), 64u * c.out);
    // Looks at the last of the 64 frames, which a conversion that stops early would not reach.
    for (UINT32 ch = 0; ch < c.out; ++ch)
      EXPECT_NEAR(b.out[63 * c.out + ch], c.frame[ch], 1e-4f * std::fabs(c.frame[ch])) << "channel " << ch;
  }
}

// Capture objects copy, take the left channel (2 -> 1) or duplicate (1 -> 2); any
// other pair copies the common channels and silences the rest.
TEST(ApoProcess, CapturePassThroughCompletesEveryOutputChannel) {
  struct Case {
    UINT32 in, out;
    std::vector<float> frame;
  };
  // These values are compared exactly, since copying involves no arithmetic. 2 -> 1 must give 1,
  // the left channel, where an average would give 1.5. Unfed channels are true zeros here, not the
  // render side's 1e-12.
  const std::vector<Case> cases = {
      {2, 1, {1}}, {1, 2, {1, 1}}, {4, 2, {1, 2}}, {2, 4, {1, 2, 0, 0}}, {6, 5, {1, 2, 4, 8, 16}}, {10, 12, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 0, 0}},
  };
  for (ApoClass cls : {ApoClass::RecordingEFX, ApoClass::RecordingMFX}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << Info(cls).name << " " << c.in << " -> " << c.out);
      Apo apo;
      InitWithMode(apo, cls, AUDIO_SIGNALPROCESSINGMODE_RAW);
      ASSERT_EQ(apo.Lock(Format::Float(c.in, 16000), Format::Float(c.out, 16000), 160), S_OK);
      std::vector<float> in(160 * c.in);
      for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(1u << (i % c.in));
      Block b = apo.Process(in);
      EXPECT_EQ(b.unwritten, 0u);
      EXPECT_TRUE(b.guardIntact);
      ASSERT_EQ(b.out.size(), 160u * c.out);
      // Checks the last of the 160 frames, so the whole block must have been handled.
      for (UINT32 ch = 0; ch < c.out; ++ch) EXPECT_EQ(b.out[159 * c.out + ch], c.frame[ch]) << "channel " << ch;
    }
  }
}

// More than eight channels stay accepted and reach the output complete, also with the chain in charge.
TEST(ApoProcess, WideFormatsPassThroughInDefaultMode) {
  for (ApoClass cls : kAllClasses) {
    for (auto [ic, oc] : {std::pair<UINT32, UINT32>{10, 10}, {12, 2}, {2, 16}, {4096, 2}, {1, 4096}}) {
      SCOPED_TRACE(testing::Message() << Info(cls).name << " " << ic << " -> " << oc);
      Apo apo;
      ASSERT_EQ(apo.Create(cls), S_OK);
      ASSERT_TRUE(SUCCEEDED(apo.Initialize()));
      // Any success code will do here, while the RAW tests above insist on S_OK.
      ASSERT_TRUE(SUCCEEDED(apo.Lock(Format::Float(ic, 48000), Format::Float(oc, 48000), 48)));
      const std::vector<float> in = Noise(48 * ic, 3);
      Block b = apo.Process(in);
      EXPECT_EQ(b.frames, 48u);
      // Covers the channels that the loop below does not compare: for 2 -> 16 that loop sees two
      // channels, and the other fourteen only have to be written.
      EXPECT_EQ(b.unwritten, 0u);
      EXPECT_TRUE(b.guardIntact);
      // Compares the common channels of the first frame, for example two of them for 12 -> 2.
      for (UINT32 ch = 0; ch < std::min(ic, oc); ++ch) EXPECT_EQ(b.out[ch], in[ch]) << "channel " << ch;
    }
  }
}

TEST(ApoProcess, SilentBuffers) {
  for (ApoClass cls : {ApoClass::PlaybackSFX, ApoClass::RecordingMFX}) {
    SCOPED_TRACE(Info(cls).name);
    Apo apo;
    ASSERT_EQ(apo.Create(cls), S_OK);
    ASSERT_TRUE(SUCCEEDED(apo.Initialize()));
    ASSERT_EQ(apo.Lock(Format::Float(2, 48000), Format::Float(2, 48000), 480), S_OK);
    // The input holds real noise although the block is flagged silent, so a path that ignored the
    // flag would show up in the output.
    const std::vector<float> in = Noise(480 * 2, 5);
    Block b = apo.Process(in.data(), 240, BUFFER_SILENT);
    EXPECT_EQ(b.frames, 240u);
    EXPECT_EQ(b.flags, static_cast<UINT32>(BUFFER_SILENT));
    EXPECT_TRUE(b.guardIntact);
    // Under the silent flag the content of a render output buffer carries no meaning, so it may
    // stay untouched; the flag itself must still be passed on, as checked above.
    if (Info(cls).render) {
      EXPECT_EQ(b.unwritten, b.out.size()) << "render leaves the output buffer as it was";
    } else {
      EXPECT_EQ(b.out, std::vector<float>(480, 0.0f)) << "capture zeroes the output";
    }
    // Any other flag value: nothing at all is touched.
    Block inv = apo.Process(in.data(), 240, BUFFER_INVALID);
    EXPECT_EQ(inv.frames, 0u);
    EXPECT_EQ(inv.unwritten, inv.out.size());
  }
}

TEST(ApoProcess, ZeroFramesAndOverlongBlocks) {
  Apo apo;
  InitWithMode(apo, ApoClass::PlaybackEFX, AUDIO_SIGNALPROCESSINGMODE_DEFAULT);
  // The 256 frames given here are the limit that the overlong block below meets. With six output
  // channels that is 1536 samples to be filled.
  ASSERT_EQ(apo.Lock(Format::Float(2, 48000), Format::Float(6, 48000), 256), S_OK);
  const std::vector<float> in = Noise(256 * 2, 9);
  Block zero = apo.Process(in.data(), 0);
  // A block without frames is still handed on as valid, not turned into a silent one.
  EXPECT_EQ(zero.frames, 0u);
  EXPECT_EQ(zero.flags, static_cast<UINT32>(BUFFER_VALID));
  EXPECT_TRUE(zero.guardIntact);
  // More frames than the lock's buffers hold: cut to them, never written past.
  Block longer = apo.Process(in.data(), 1000);
  EXPECT_EQ(longer.frames, 256u);
  EXPECT_TRUE(longer.guardIntact);
  EXPECT_EQ(longer.unwritten, 0u);
}

TEST(ApoProcess, RestoresTheCallersFloatingPointMode) {
  Apo apo;
  InitWithMode(apo, ApoClass::PlaybackMFX, AUDIO_SIGNALPROCESSINGMODE_DEFAULT);
  ASSERT_EQ(apo.Lock(Format::Float(2, 48000), Format::Float(2, 48000), 480), S_OK);
  const unsigned int before = _mm_getcsr();
  // Clears two bits of the SSE control register first, so processing that switched them on and
  // left them on would be noticed. The check compares the whole register, including its sticky
  // exception flags.
  _mm_setcsr(before & ~0x8040u);
  apo.Process(Noise(960, 1));
  EXPECT_EQ(_mm_getcsr(), before & ~0x8040u);
  // The register belongs to the thread, so later tests on it would otherwise run with the changed
  // mode.
  _mm_setcsr(before);
}

// --- Processing mode ------------------------------------------------------------------------------

// The render endpoint chain limits a block above full scale; RAW passes it unchanged.
TEST(ApoMode, DisableSysFxSwitchesBetweenRawAndDefault) {
  Apo apo;
  ASSERT_EQ(apo.Create(ApoClass::PlaybackEFX), S_OK);
  ASSERT_TRUE(SUCCEEDED(apo.Initialize()));
  ASSERT_EQ(apo.Lock(Format::Float(2, 48000), Format::Float(2, 48000), 480), S_OK);
  const std::vector<float> loud(480 * 2, 2.0f);
  // Runs four blocks and judges only the last, so samples still in transit from an earlier mode or
  // the chain's start-up do not decide the answer.
  auto isRaw = [&] {
    std::vector<float> out;
    for (int i = 0; i < 4; ++i) out = apo.Process(loud).out;
    return out == loud;
  };
  // Measured before any mode change and used as the expected default behaviour below. If the chain
  // did not limit at all, those comparisons would prove nothing, which is why the last line
  // requires it to be true.
  const bool chainLimits = !isRaw();
  EXPECT_EQ(apo.ChangeProperty(NV_PKEY_AudioEndpoint_Disable_SysFx, 1), S_OK);
  EXPECT_TRUE(isRaw());
  EXPECT_EQ(apo.ChangeProperty(NV_PKEY_AudioEndpoint_Disable_SysFx, 0), S_OK);
  EXPECT_EQ(isRaw(), !chainLimits);
  // RAW is set again so that the string value below has something to change: if it were ignored,
  // the mode would stay RAW and the next check would fail.
  EXPECT_EQ(apo.ChangeProperty(NV_PKEY_AudioEndpoint_Disable_SysFx, 1), S_OK);
  EXPECT_TRUE(isRaw());
  // A value of another type counts as 0.
  EXPECT_EQ(apo.ChangePropertyString(NV_PKEY_AudioEndpoint_Disable_SysFx, L"1"), S_OK);
  EXPECT_EQ(isRaw(), !chainLimits);
  EXPECT_TRUE(chainLimits) << "the render endpoint chain should limit a 2.0 block";
}

TEST(ApoMode, Record80KeepsItsModeAndEffectListFollowsRaw) {
  Apo apo;
  ASSERT_EQ(apo.Create(ApoClass::PlaybackEFX), S_OK);
  InitOptions o;
  o.recordSize = 80;
  o.mode = AUDIO_SIGNALPROCESSINGMODE_RAW;
  ASSERT_TRUE(SUCCEEDED(apo.Initialize(o)));
  ASSERT_EQ(apo.Lock(Format::Float(2, 48000), Format::Float(2, 48000), 480), S_OK);
  const std::vector<float> loud(480 * 2, 2.0f);
  apo.ChangeProperty(NV_PKEY_AudioEndpoint_Disable_SysFx, 0);  // through HandleNotification: no mode change
  // Each block must be unchanged from the first one on; no settling is allowed for, as the mode
  // came with the record.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(apo.Process(loud).out, loud);

  // A junk pointer and count show that an empty list is reported by clearing both outputs, not by
  // leaving them alone.
  GUID* list = reinterpret_cast<GUID*>(0x1);
  UINT count = 5;
  EXPECT_EQ(apo.Effects2()->GetEffectsList(&list, &count, nullptr), S_OK);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
  count = 5;
  // Without a place for the list the call fails, yet it still clears the count.
  EXPECT_EQ(apo.Effects2()->GetEffectsList(nullptr, &count, nullptr), E_POINTER);
  EXPECT_EQ(count, 0u);

  AUDIO_SYSTEMEFFECT* effects = reinterpret_cast<AUDIO_SYSTEMEFFECT*>(0x1);
  count = 5;
  EXPECT_EQ(apo.Effects3()->GetControllableSystemEffectsList(&effects, &count, nullptr), S_OK);
  EXPECT_EQ(effects, nullptr);
  EXPECT_EQ(count, 0u);
  // Setting a state succeeds even though the object has just listed no controllable effects.
  EXPECT_EQ(apo.Effects3()->SetAudioSystemEffectState(GUID{}, AUDIO_SYSTEMEFFECT_STATE_ON), S_OK);
}

// --- Formats and locking ---------------------------------------------------------------------------

TEST(ApoFormats, QuestionsAndLockErrors) {
  for (ApoClass cls : kAllClasses) {
    SCOPED_TRACE(Info(cls).name);
    Apo apo;
    ASSERT_EQ(apo.Create(cls), S_OK);
    ASSERT_TRUE(SUCCEEDED(apo.Initialize()));
    const Format f48 = Format::Float(2, 48000);
    Format suggested;
    EXPECT_EQ(apo.IsInputFormatSupported(&f48, f48), S_OK);
    // The two sides may differ in channel count; only the rate has to agree, as the next check
    // shows.
    EXPECT_EQ(apo.IsOutputFormatSupported(&f48, Format::Float(6, 48000)), S_OK);
    // The rate must match: the suggestion takes the opposite side's.
    EXPECT_EQ(apo.IsOutputFormatSupported(&f48, Format::Float(2, 44100), &suggested), S_FALSE);
    EXPECT_EQ(suggested.rate, 48000u);
    Format pcm16 = f48;
    pcm16.isFloat = false;
    pcm16.containerBits = pcm16.validBits = 16;
    EXPECT_EQ(apo.IsInputFormatSupported(&pcm16, f48), APOERR_FORMAT_NOT_SUPPORTED);
    // Called on the object directly, so that null pointers reach it.
    EXPECT_EQ(apo.Object()->IsInputFormatSupported(nullptr, nullptr, nullptr), E_POINTER);

    // The three refused locks are made while unlocked and each has its own reason: sample type,
    // unequal rates, null descriptor lists. The Unlock after them shows that none left the object
    // half locked.
    EXPECT_EQ(apo.Lock(pcm16, pcm16, 480), APOERR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(apo.Lock(f48, Format::Float(2, 44100), 480), APOERR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(apo.Config()->LockForProcess(1, nullptr, 1, nullptr), E_POINTER);
    EXPECT_EQ(apo.Unlock(), APOERR_ALREADY_UNLOCKED);
    ASSERT_TRUE(SUCCEEDED(apo.Lock(f48, f48, 480)));
    // Arrays that hold null descriptors, passed while locked. The answer must be the locked error,
    // so the state is checked before the descriptors are used.
    APO_CONNECTION_DESCRIPTOR* none[1] = {nullptr};
    EXPECT_EQ(apo.Config()->LockForProcess(1, none, 1, none), APOERR_APO_LOCKED);
    EXPECT_EQ(apo.Unlock(), S_OK);
    EXPECT_EQ(apo.Unlock(), APOERR_ALREADY_UNLOCKED);
  }
}

TEST(ApoFormats, CustomFormatsOnRenderClassesOnly) {
  for (ApoClass cls : kAllClasses) {
    SCOPED_TRACE(Info(cls).name);
    Apo apo;
    ASSERT_EQ(apo.Create(cls), S_OK);
    // Initialize is not called in this test: which interfaces an object offers, and what they
    // answer here, does not depend on it.
    if (!Info(cls).render) {
      EXPECT_EQ(apo.CustomFormats(), nullptr);
      continue;
    }
    ASSERT_NE(apo.CustomFormats(), nullptr);
    UINT count = 9;
    EXPECT_EQ(apo.CustomFormats()->GetFormatCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(apo.CustomFormats()->GetFormatCount(nullptr), E_POINTER);
    IAudioMediaType* type = reinterpret_cast<IAudioMediaType*>(0x1);
    // With a count of 0 even index 0 is out of range; the junk pointer must come back as null.
    EXPECT_EQ(apo.CustomFormats()->GetFormat(0, &type), E_INVALIDARG);
    EXPECT_EQ(type, nullptr);
    LPWSTR text = nullptr;
    EXPECT_EQ(apo.CustomFormats()->GetFormatRepresentation(0, &text), E_INVALIDARG);
  }
}

// --- PCM dumps -------------------------------------------------------------------------------------

TEST(ApoDumps, FilesNamedByObjectRateAndChannelsHoldEveryBlock) {
  // The result is ignored because a directory that already exists serves just as well.
  CreateDirectoryW(L"C:\\Temp", nullptr);
  // Both switches must be set before the object is initialised. Clearing them afterwards does not
  // stop this object's dumps, but keeps them off for objects created later.
  SetSwitch(L"DumpInput_PlaybackEFX", 1);
  SetSwitch(L"DumpOutput_PlaybackEFX", 1);
  std::string inName, outName;
  std::vector<float> in = Noise(480 * 2, 11), expectedIn, expectedOut;
  {
    Apo apo;
    InitWithMode(apo, ApoClass::PlaybackEFX, AUDIO_SIGNALPROCESSINGMODE_RAW);
    SetSwitch(L"DumpInput_PlaybackEFX", 0);  // read once, at Initialize
    SetSwitch(L"DumpOutput_PlaybackEFX", 0);
    ASSERT_EQ(apo.Lock(Format::Float(2, 48000), Format::Float(8, 48000), 480), S_OK);
    char name[300];
    // The name carries the address of the object's real-time interface, so it can only be built
    // while the object exists. The input file has the input's channel count, 2, and the output
    // file the output's, 8.
    std::snprintf(name, sizeof(name), "C:\\Temp\\EFXDumpInput_%p_%d_%d.pcm", static_cast<void*>(apo.RT()), 48000, 2);
    inName = name;
    std::snprintf(name, sizeof(name), "C:\\Temp\\EFXDumpOutput_%p_%d_%d.pcm", static_cast<void*>(apo.RT()), 48000, 8);
    outName = name;
    // Blocks of different length must follow each other without padding: the input file ends up
    // with 2 x (480 + 441) = 1842 floats.
    for (UINT32 frames : {480u, 441u}) {
      Block b = apo.Process(in.data(), frames);
      expectedIn.insert(expectedIn.end(), in.begin(), in.begin() + 2 * frames);
      // The expected output is what the host received, so the file is checked against the
      // converted audio and not against a second calculation.
      expectedOut.insert(expectedOut.end(), b.out.begin(), b.out.end());
    }
    apo.Process(in.data(), 480, BUFFER_SILENT);  // silent blocks are not written
    // The release comes before the files are read back, so that everything written has reached
    // them.
    EXPECT_EQ(apo.ReleaseAll(), 0u);
  }
  EXPECT_EQ(ReadFloats(inName), expectedIn) << inName;
  EXPECT_EQ(ReadFloats(outName), expectedOut) << outName;
  // Guards against both sides being empty or short: 8 x 921 = 7368 floats, with no room for the
  // silent block.
  EXPECT_EQ(expectedOut.size(), 8u * (480 + 441));
  std::remove(inName.c_str());
  std::remove(outName.c_str());
}

// Without a chain the lock still opens the switched-on files; a new lock starts them again.
TEST(ApoDumps, ObjectWithoutChainDumpsAndEachLockRestartsTheFiles) {
  CreateDirectoryW(L"C:\\Temp", nullptr);
  SetSwitch(L"DumpInput_RecordingMFX", 1);
  SetSwitch(L"DumpOutput_RecordingMFX", 1);
  Apo apo;
  ASSERT_EQ(apo.Create(ApoClass::RecordingMFX), S_OK);
  InitOptions o;
  o.endpointStore = false;  // the chain's Init refuses: no chain
  // The dump switches must have been read even though this Initialize fails, since the locks below
  // still open the files.
  EXPECT_EQ(apo.Initialize(o), E_POINTER);
  SetSwitch(L"DumpInput_RecordingMFX", 0);
  SetSwitch(L"DumpOutput_RecordingMFX", 0);
  char name[300];
  std::snprintf(name, sizeof(name), "C:\\Temp\\MFXDumpInput_%p_%d_%d.pcm", static_cast<void*>(apo.RT()), 16000, 2);
  const std::string inName = name;
  std::snprintf(name, sizeof(name), "C:\\Temp\\MFXDumpOutput_%p_%d_%d.pcm", static_cast<void*>(apo.RT()), 16000, 1);
  const std::string outName = name;
  const std::vector<float> in = Noise(160 * 2, 13);
  // Rate and channels stay the same, so both locks use the same file names. The second block is
  // shorter on purpose: appending would leave 260 frames and overwriting without truncation 160,
  // where only 100 are right.
  for (UINT32 frames : {160u, 100u}) {  // two locks of the same format: the second starts the files again
    ASSERT_EQ(apo.Lock(Format::Float(2, 16000), Format::Float(1, 16000), 160), S_OK);
    Block b = apo.Process(in.data(), frames);
    EXPECT_EQ(apo.Unlock(), S_OK);
    std::vector<float> left(frames);
    // Capture 2 -> 1 keeps the left channel, which is every even sample of the interleaved input.
    for (UINT32 n = 0; n < frames; ++n) left[n] = in[2 * n];
    EXPECT_EQ(b.out, left);
  }
  EXPECT_EQ(apo.ReleaseAll(), 0u);
  // 100 stereo frames from the second lock are 200 floats. Both locks start from the same noise,
  // so the length is what tells a restarted file from a continued one.
  EXPECT_EQ(ReadFloats(inName), std::vector<float>(in.begin(), in.begin() + 200)) << inName;
  // The output is mono, so the same 100 frames make 100 floats; only the size is checked, as the
  // samples were compared in the loop.
  EXPECT_EQ(ReadFloats(outName).size(), 100u) << outName;
  std::remove(inName.c_str());
  std::remove(outName.c_str());
}
