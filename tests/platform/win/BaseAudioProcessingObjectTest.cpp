// Base APO class: default format rules, format questions, LockForProcess check
// order and codes, unlock, frame calculations.
#include <gtest/gtest.h>

#include <vector>

#include "platform/win/BaseAudioProcessingObject.h"
#include "platform/win/RegApoProperties.h"
#include "MediaTypeTestUtil.h"

using namespace nvtest;

namespace {

// {0C3B5D1E-55A0-4B6E-8F1A-7D2E9C4B3A01}
constexpr CLSID kClsid = {0x0c3b5d1e, 0x55a0, 0x4b6e, {0x8f, 0x1a, 0x7d, 0x2e, 0x9c, 0x4b, 0x3a, 0x01}};

// The four registrations differ in their name and must-match flags. The flags choose which
// properties the base ties between the two sides: rate, rate and sample size, channel count, or
// none.
constexpr CRegAPOProperties<1> kRegRate(kClsid, L"Rate", L"", 1, 0, kClsid, APO_FLAG_FRAMESPERSECOND_MUST_MATCH);
constexpr CRegAPOProperties<1> kRegRateBits(kClsid, L"RateBits", L"", 1, 0, kClsid,
                                            APO_FLAG(APO_FLAG_FRAMESPERSECOND_MUST_MATCH | APO_FLAG_BITSPERSAMPLE_MUST_MATCH));
constexpr CRegAPOProperties<1> kRegChannels(kClsid, L"Channels", L"", 1, 0, kClsid, APO_FLAG_SAMPLESPERFRAME_MUST_MATCH);
constexpr CRegAPOProperties<1> kRegNone(kClsid, L"None", L"", 1, 0, kClsid, APO_FLAG_NONE);

// The base with reference counting of its own and switches for the overridable steps.
class CTestApo : public CBaseAudioProcessingObject {
 public:
  // The base receives a pointer to the record; the records used here are constants that outlive
  // the object.
  explicit CTestApo(const APO_REG_PROPERTIES* reg) : CBaseAudioProcessingObject(reg) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are fixed, because the tests put the object on the stack and a Release must not
  // delete it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  void STDMETHODCALLTYPE APOProcess(UINT32, APO_CONNECTION_PROPERTY**, UINT32, APO_CONNECTION_PROPERTY**) override {}

  // Counts the question before deciding. With acceptAll the requested type is handed back with a
  // reference of its own, as the base does for S_OK; null arguments still go to the base so that
  // its pointer checks run.
  HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType* o, IAudioMediaType* r, IAudioMediaType** s) override {
    ++inputQuestions;
    if (acceptAll && r && s) {
      r->AddRef();
      *s = r;
      return S_OK;
    }
    return CBaseAudioProcessingObject::IsInputFormatSupported(o, r, s);
  }
  HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType* o, IAudioMediaType* r, IAudioMediaType** s) override {
    ++outputQuestions;
    if (acceptAll && r && s) {
      r->AddRef();
      *s = r;
      return S_OK;
    }
    return CBaseAudioProcessingObject::IsOutputFormatSupported(o, r, s);
  }
  // Plays the derived class's step in locking: it records that it ran and whether the object
  // already reported itself locked, then returns the result the test chose.
  HRESULT ValidateAndCacheConnectionInfo(UINT32, APO_CONNECTION_DESCRIPTOR**, UINT32, APO_CONNECTION_DESCRIPTOR**) override {
    ++validateCalls;
    lockedDuringValidate = IsLocked();
    return validateResult;
  }

  bool acceptAll = false;
  HRESULT validateResult = S_OK;
  int inputQuestions = 0, outputQuestions = 0, validateCalls = 0;
  // Starts true, so reading false later proves that the hook ran and saw an unlocked object.
  bool lockedDuringValidate = true;
  using CBaseAudioProcessingObject::SetInitialized;
};

struct FormatCase {
  const char* what;
  const APO_REG_PROPERTIES* reg;
  bool hasOpposite;
  WAVEFORMATEXTENSIBLE opposite;
  WAVEFORMATEXTENSIBLE requested;
  HRESULT hr;
  // The suggestion for S_FALSE.
  DWORD channels;
  // Channels and rate are compared just for S_FALSE rows; the other rows carry 0.
  float rate;
};

TEST(BaseApoFormats, DefaultRulesAndFlags) {
  // The opposite format must itself meet the default rules (32-bit float, 1 to 4096 channels, 10
  // to 384000 Hz), or the question fails. An uncompressed request that breaks them gets an
  // acceptable suggestion instead: 4097 channels becomes 4096, 9 Hz becomes 10 Hz. With a
  // must-match flag the opposite side's value wins, so 6 channels at 48000 Hz against 44100 Hz
  // suggests 6 channels at 44100 Hz.
  const FormatCase cases[] = {
      {"float stereo", kRegRate, false, {}, Float(2, 48000), S_OK, 0, 0},
      {"extensible, mask 0", kRegRate, false, {}, FloatX(6, 44100, 0), S_OK, 0, 0},
      {"1 channel", kRegRate, false, {}, Float(1, 48000), S_OK, 0, 0},
      {"4096 channels", kRegRate, false, {}, Float(4096, 48000), S_OK, 0, 0},
      {"4097 channels", kRegRate, false, {}, Float(4097, 48000), S_FALSE, 4096, 48000.f},
      {"10 Hz", kRegRate, false, {}, Float(2, 10), S_OK, 0, 0},
      {"384000 Hz", kRegRate, false, {}, Float(2, 384000), S_OK, 0, 0},
      {"9 Hz", kRegRate, false, {}, Float(2, 9), S_FALSE, 2, 10.f},
      {"384001 Hz", kRegRate, false, {}, Float(2, 384001), S_FALSE, 2, 384000.f},
      {"16-bit PCM", kRegRate, false, {}, Pcm16(2, 44100), S_FALSE, 2, 44100.f},
      {"24 valid bits in 32", kRegRate, false, {},
       Format(WAVE_FORMAT_EXTENSIBLE, 2, 48000, 32, 3, NV_SUBTYPE_IEEE_FLOAT, 24), S_FALSE, 2, 48000.f},
      {"rate follows the opposite", kRegRate, true, Float(2, 44100), Float(6, 48000), S_FALSE, 6, 44100.f},
      {"rate free without the flag", kRegNone, true, Float(2, 44100), Float(6, 48000), S_OK, 0, 0},
      {"channels free with the rate flag", kRegRateBits, true, Float(2, 48000), Float(8, 48000), S_OK, 0, 0},
      {"channels follow with their flag", kRegChannels, true, Float(2, 48000), Float(8, 48000), S_FALSE, 2, 48000.f},
      {"opposite not a default format", kRegRate, true, Pcm16(2, 48000), Float(2, 48000), APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
      {"opposite out of range", kRegNone, true, Float(2, 400000), Float(2, 48000), APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
      {"compressed request", kRegRate, false, {}, Format(0x55, 2, 44100, 0), APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
  };
  for (const FormatCase& c : cases) {
    CTestApo apo(c.reg);
    MediaType opposite(c.opposite);
    MediaType requested(c.requested);
    for (int side = 0; side < 2; ++side) {
      // A marker address that is not dereferenced; it catches a failing call that writes the out
      // pointer, even one that writes null.
      IAudioMediaType* sentinel = reinterpret_cast<IAudioMediaType*>(0x1234);
      IAudioMediaType* out = sentinel;
      // Null means that the other side sets no constraint; the type built from an empty opposite
      // is then left unused.
      IAudioMediaType* opp = c.hasOpposite ? opposite.get() : nullptr;
      HRESULT hr = side == 0 ? apo.IsInputFormatSupported(opp, requested, &out)
                             : apo.IsOutputFormatSupported(opp, requested, &out);
      EXPECT_EQ(hr, c.hr) << c.what << (side ? " (output)" : " (input)");
      if (hr == S_OK) {
        EXPECT_EQ(out, requested.get()) << c.what << ": S_OK hands back the requested object";
        // Gives back the reference that came with the answer; requested still holds its own.
        out->Release();
      } else if (hr == S_FALSE) {
        ASSERT_NE(out, requested.get());
        MediaType suggestion(out);
        UNCOMPRESSEDAUDIOFORMAT u = Uncompressed(suggestion);
        // The suggestion is 32-bit float whatever was asked, so 16-bit stereo PCM at 44100 Hz
        // comes back as float with the same rate and channel count.
        EXPECT_TRUE(IsEqualGUID(u.guidFormatType, NV_SUBTYPE_IEEE_FLOAT)) << c.what;
        EXPECT_EQ(u.dwBytesPerSampleContainer, 4u) << c.what;
        EXPECT_EQ(u.dwValidBitsPerSample, 32u) << c.what;
        EXPECT_EQ(u.dwSamplesPerFrame, c.channels) << c.what;
        EXPECT_EQ(u.fFramesPerSecond, c.rate) << c.what;
      } else {
        EXPECT_EQ(out, sentinel) << c.what << ": a failure leaves the out pointer";
      }
    }
  }
}

TEST(BaseApoFormats, NullArguments) {
  CTestApo apo(kRegRate);
  MediaType f(Float(2, 48000));
  IAudioMediaType* out = nullptr;
  EXPECT_EQ(apo.IsInputFormatSupported(nullptr, nullptr, &out), E_POINTER);
  EXPECT_EQ(apo.IsInputFormatSupported(nullptr, f, nullptr), E_POINTER);
  EXPECT_EQ(apo.IsOutputFormatSupported(f, nullptr, &out), E_POINTER);
  EXPECT_EQ(out, nullptr);
}

// One input and one output connection over separate buffers.
struct Connections {
  // The descriptors hold raw addresses of the vectors and types below, so a Connections object
  // must stay alive and in place while they are in use. Each buffer has room for 16 channels: 480
  // frames * 16 = 7680 floats.
  Connections(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out, UINT32 frames = 480)
      : inType(in), outType(out), inBuf(frames * 16), outBuf(frames * 16) {
    inDesc = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(inBuf.data()), frames, inType.get(),
              APO_CONNECTION_DESCRIPTOR_SIGNATURE};
    outDesc = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(outBuf.data()), frames, outType.get(),
               APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  }
  // The same descriptor fills both slots, so a count of 2 still finds a valid second pointer.
  HRESULT Lock(CTestApo& apo, UINT32 nIn = 1, UINT32 nOut = 1) {
    APO_CONNECTION_DESCRIPTOR* ins[2] = {&inDesc, &inDesc};
    APO_CONNECTION_DESCRIPTOR* outs[2] = {&outDesc, &outDesc};
    return apo.LockForProcess(nIn, ins, nOut, outs);
  }
  MediaType inType, outType;
  std::vector<float> inBuf, outBuf;
  APO_CONNECTION_DESCRIPTOR inDesc, outDesc;
};

TEST(BaseApoLock, ChecksInOrder) {
  struct Case {
    const char* what;
    bool acceptAll;
    // Alters the descriptors after construction; lambdas without captures convert to this plain
    // function pointer.
    void (*breakIt)(Connections&);
    UINT32 nIn, nOut;
    HRESULT hr;
  } cases[] = {
      {"good", false, [](Connections&) {}, 1, 1, S_OK},
      {"two inputs before bad formats", false, [](Connections& c) { c.inDesc.u32Signature = 0; }, 2, 1,
       APOERR_NUM_CONNECTIONS_INVALID},
      {"no output", false, [](Connections&) {}, 1, 0, APOERR_NUM_CONNECTIONS_INVALID},
      {"null format", false, [](Connections& c) { c.outDesc.pFormat = nullptr; }, 1, 1, E_POINTER},
      {"signature before the connection format", true,
       [](Connections& c) { c.outDesc.u32Signature = APO_CONNECTION_PROPERTY_SIGNATURE; }, 1, 1, E_INVALIDARG},
      {"bad signature", false, [](Connections& c) { c.inDesc.u32Signature = 0; }, 1, 1, E_INVALIDARG},
      {"input frames above output frames", false, [](Connections& c) { c.inDesc.u32MaxFrameCount = 481; }, 1, 1,
       APOERR_INVALID_OUTPUT_MAXFRAMECOUNT},
      {"output frames above input frames", false, [](Connections& c) { c.outDesc.u32MaxFrameCount = 960; }, 1, 1, S_OK},
      {"same buffer", false, [](Connections& c) { c.outDesc.pBuffer = c.inDesc.pBuffer; }, 1, 1, APOERR_BUFFERS_OVERLAP},
      {"overlapping buffers", false,
       [](Connections& c) { c.outDesc.pBuffer = c.inDesc.pBuffer + 480 * 2 * 4 - 4; }, 1, 1, APOERR_BUFFERS_OVERLAP},
      {"adjacent buffers", false, [](Connections& c) { c.outDesc.pBuffer = c.inDesc.pBuffer + 480 * 2 * 4; }, 1, 1,
       S_OK},
  };
  for (const Case& c : cases) {
    CTestApo apo(kRegRateBits);
    apo.acceptAll = c.acceptAll;
    // Channel counts may differ here, since kRegRateBits ties rate and sample size but not
    // channels. The input covers 480 frames * 2 channels * 4 bytes = 3840 bytes, so an output
    // starting at byte 3836 shares the last sample, while one at 3840 just touches the end.
    Connections conn(Float(2, 48000), Float(6, 48000));
    c.breakIt(conn);
    HRESULT expected = c.hr;
    EXPECT_EQ(conn.Lock(apo, c.nIn, c.nOut), expected) << c.what;
    EXPECT_EQ(apo.IsLocked(), expected == S_OK) << c.what;
    // The hook runs after the other checks, so a refused lock has not reached it.
    EXPECT_EQ(apo.validateCalls, expected == S_OK ? 1 : 0) << c.what;
  }
}

TEST(BaseApoLock, FormatQuestionsComeBeforeTheSignature) {
  CTestApo apo(kRegRateBits);
  Connections conn(Float(2, 48000), Float(2, 44100));
  // Two faults at once, rates 48000 and 44100 plus a zero signature: the returned code shows which
  // check runs first.
  conn.inDesc.u32Signature = 0;
  EXPECT_EQ(conn.Lock(apo), APOERR_FORMAT_NOT_SUPPORTED);
  EXPECT_EQ(apo.inputQuestions, 1);
  EXPECT_EQ(apo.validateCalls, 0);
  EXPECT_FALSE(apo.IsLocked());
}

TEST(BaseApoLock, ConnectionFormatMustKeepWhatTheFlagsMatch) {
  // The object's own format questions accept anything; the base still compares the sides.
  struct Case {
    const char* what;
    WAVEFORMATEXTENSIBLE in, out;
    HRESULT hr;
  } cases[] = {
      {"rates differ", Float(2, 48000), Float(2, 44100), APOERR_INVALID_CONNECTION_FORMAT},
      {"containers differ", Float(2, 48000), Pcm16(2, 48000), APOERR_INVALID_CONNECTION_FORMAT},
      {"valid bits differ", Float(2, 48000), Format(WAVE_FORMAT_EXTENSIBLE, 2, 48000, 32, 3, NV_SUBTYPE_IEEE_FLOAT, 24),
       APOERR_INVALID_CONNECTION_FORMAT},
      {"channels may differ", Float(2, 48000), Float(8, 48000), S_OK},
  };
  for (const Case& c : cases) {
    CTestApo apo(kRegRateBits);
    apo.acceptAll = true;
    Connections conn(c.in, c.out);
    EXPECT_EQ(conn.Lock(apo), c.hr) << c.what;
    // Both questions are asked even in the refused rows, so the refusal comes from comparing the
    // sides and not from a question. With 24 and 32 valid bits in equal 4-byte containers, the
    // valid bits alone cause it.
    EXPECT_EQ(apo.inputQuestions, 1) << c.what;
    EXPECT_EQ(apo.outputQuestions, 1) << c.what;
  }
}

TEST(BaseApoLock, LockStateAndValidateResult) {
  CTestApo apo(kRegRate);
  Connections conn(Float(2, 48000), Float(2, 48000));
  EXPECT_EQ(apo.UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
  EXPECT_EQ(apo.LockForProcess(1, nullptr, 1, nullptr), E_POINTER);

  // A failing hook must leave the object unlocked, or the next Lock would return
  // APOERR_APO_LOCKED.
  apo.validateResult = E_FAIL;
  EXPECT_EQ(conn.Lock(apo), E_FAIL);
  EXPECT_FALSE(apo.IsLocked());

  // S_FALSE is a success code, so the lock has to be taken for any result that passes SUCCEEDED,
  // not for S_OK alone.
  apo.validateResult = S_FALSE;
  EXPECT_EQ(conn.Lock(apo), S_FALSE) << "a success code of the derived class is returned";
  EXPECT_TRUE(apo.IsLocked());
  EXPECT_FALSE(apo.lockedDuringValidate);
  EXPECT_EQ(conn.Lock(apo), APOERR_APO_LOCKED);
  EXPECT_EQ(apo.UnlockForProcess(), S_OK);
  EXPECT_FALSE(apo.IsLocked());
  EXPECT_EQ(apo.UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
  apo.validateResult = S_OK;
  EXPECT_EQ(conn.Lock(apo), S_OK) << "locks again after unlocking";
}

TEST(BaseApo, SimpleOperations) {
  CTestApo apo(kRegRateBits);
  EXPECT_EQ(apo.Reset(), S_OK);
  // Starting from -1 shows that the 0 was written by the call.
  HNSTIME latency = -1;
  EXPECT_EQ(apo.GetLatency(&latency), S_OK);
  EXPECT_EQ(latency, 0);
  EXPECT_EQ(apo.GetLatency(nullptr), E_POINTER);
  // The largest value passes through unchanged, so frame counts are neither scaled nor wrapped.
  for (UINT32 n : {0u, 1u, 480u, 0xFFFFFFFFu}) {
    EXPECT_EQ(apo.CalcInputFrames(n), n);
    EXPECT_EQ(apo.CalcOutputFrames(n), n);
  }
  UINT32 channels = 99;
  EXPECT_EQ(apo.GetInputChannelCount(&channels), APOERR_NOT_INITIALIZED);
  apo.SetInitialized(true);
  EXPECT_EQ(apo.GetInputChannelCount(&channels), S_OK);
  // kRegRateBits has no samples-per-frame flag, so the call succeeds but overwrites 99 with 0.
  EXPECT_EQ(channels, 0u) << "samples per frame are cached only when they must match";
  EXPECT_EQ(apo.GetInputChannelCount(nullptr), E_POINTER);
}

}  // namespace
