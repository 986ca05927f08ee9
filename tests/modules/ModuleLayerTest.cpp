/*
 * Checks what the modules have in common: the parameter table, the factories, the
 * reference-counted base class, the format check, the resume detector and the sample guards.
 * Tables of expected answers drive the parameter and format tests. The factory tests walk the
 * shared factory list, then inject a small probe through an override that stays in force until it
 * is cleared. The detector remembers the last time stamp, so its tests depend on the order of the
 * calls. The guard tests compare the vector forms bit for bit with the per-sample rule.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ModuleFactoryList.h"
#include "modules/ModuleCommon.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"
#include "platform/dsp/Cpu.h"

namespace {

TEST(ParamTable, UnusedIdsAndCount) {
  // Giving one of these ids a parameter means taking it out of this set and lowering the 8 in the
  // count below.
  const std::set<int> unused = {16, 26, 27, 47, 62, 72, 73, 95};
  int assigned = 0;
  // Checks both directions: a listed id must be unused, and an id that is not listed must have a
  // kind, a name and a size.
  for (int id = 0; id < 116; ++id) {
    const NVParamSpec& s = NvParamSpec(static_cast<BYTE>(id));
    EXPECT_EQ(s.kind == NVParamKind::Unused, unused.count(id) == 1) << "id " << id;
    if (s.kind != NVParamKind::Unused) {
      ++assigned;
      EXPECT_NE(s.name, nullptr);
      EXPECT_GT(s.size, 0);
    }
  }
  EXPECT_EQ(assigned, 116 - 8);
  // A BYTE can hold ids past the table's 116 entries; these must give an unused entry instead of a
  // read beyond the end.
  EXPECT_EQ(NvParamSpec(200).kind, NVParamKind::Unused);
}

TEST(ParamTable, SizesRangesAndOwners) {
  // One row per sampled parameter, with the size, the way out-of-range values are treated and the
  // limits. The rows cover all four range kinds and both settings of anySize.
  struct Case {
    BYTE id;
    const char* name;
    BYTE size;
    bool anySize;
    NVParamRange range;
    double lo, hi;
  };
  const Case cases[] = {
      {NVParamId_ENC_NRLevel, "NVParamId_ENC_NRLevel", 1, false, NVParamRange::Refuse, 6, 25},
      {NVParamId_AmbioSurr_Mode, "NVParamId_AmbioSurr_Mode", 4, false, NVParamRange::Ignore, 0, 1},
      {NVParamId_KeyShifter_Key, "NVParamId_KeyShifter_Key", 4, false, NVParamRange::Clamp, -12, 12},
      {NVParamId_Reverb_Preset, "NVParamId_Reverb_Preset", 2, false, NVParamRange::None, 0, 0},
      {NVParamId_BassManager_Crossover, "NVParamId_BassManager_Crossover", 4, false, NVParamRange::Clamp, 40, 1000},
      {NVParamId_SpeakerShifter_Position, "NVParamId_SpeakerShifter_Position", 12, false, NVParamRange::None, 0, 0},
      {NVParamId_BeamForming_Mode, "NVParamId_BeamForming_Mode", 1, false, NVParamRange::None, 0, 255},
      {NVParamId_EQ_Bands, "NVParamId_EQ_Bands", 200, false, NVParamRange::None, 0, 0},
      {NVParamId_ChannelEQ_Gains, "NVParamId_ChannelEQ_Gains", 24, true, NVParamRange::None, 0, 0},
      {NVParamId_VirtualBass_Freq, "NVParamId_VirtualBass_Freq", 4, false, NVParamRange::Refuse, 100, 400},
      {NVParamId_BeamForming_AECTailLength, "NVParamId_BeamForming_AECTailLength", 4, false, NVParamRange::Ignore, 1,
       1023},
      {NVParamId_BeamForming_NRLevel, "NVParamId_BeamForming_NRLevel", 1, false, NVParamRange::Clamp, 6, 20},
      {NVParamId_Vrms_ReleaseTime, "NVParamId_Vrms_ReleaseTime", 4, false, NVParamRange::Refuse, 1000, 8000},
      {NVParamId_VocalDRC_NoiseGateTH, "NVParamId_VocalDRC_NoiseGateTH", 4, false, NVParamRange::Refuse, 30, 60},
      {NVParamId_AI_Mode, "NVParamId_AI_Mode", 1, false, NVParamRange::None, 0, 255},
      {NVParamId_AI_TSR_MuteLevel, "NVParamId_AI_TSR_MuteLevel", 4, true, NVParamRange::Refuse, -1, 1000},
  };
  for (const Case& c : cases) {
    const NVParamSpec& s = NvParamSpec(c.id);
    // Turned into a string so that the text is compared and not the two pointers.
    EXPECT_EQ(std::string(s.name), c.name);
    EXPECT_EQ(s.size, c.size) << c.name;
    EXPECT_EQ(s.anySize, c.anySize) << c.name;
    EXPECT_EQ(s.range, c.range) << c.name;
    // A row with no range and a hi of 0 makes no claim about limits. BeamForming_Mode has no range
    // but states 0 to 255, so its limits are still compared.
    if (c.range != NVParamRange::None || c.hi != 0) {
      EXPECT_EQ(s.min, c.lo) << c.name;
      EXPECT_EQ(s.max, c.hi) << c.name;
    }
  }
  // Ids 74..82 and 96..105 belong to slots that never hold a module.
  for (int id : {74, 78, 82, 96, 100, 105}) EXPECT_EQ(NvParamSpec(static_cast<BYTE>(id)).owner, nullptr) << id;
  // A parameter shared by two modules names both in one string, so the order and the separator
  // count as well.
  EXPECT_EQ(std::string(NvParamSpec(NVParamId_EQ_Bands).owner), "CEQ15BandLib_Playback, CEQ15BandLib_Recording");
}

using Factory = nvtest::ModuleFactory;
// A reference keeps the array type, so the range-based loop knows the length and nothing is
// copied.
constexpr const auto& kFactories = nvtest::kModuleFactories;

TEST(Factories, NullTargetAndResultContract) {
  for (Factory f : kFactories) {
    EXPECT_EQ(f(nullptr), E_POINTER);
    // A non-null junk pointer that is never followed. It shows that a factory without a module
    // really writes null and does not just leave the target alone.
    INVDSP* p = reinterpret_cast<INVDSP*>(0x1);
    HRESULT hr = f(&p);
    if (hr == S_OK) {
      ASSERT_NE(p, nullptr);
      // A result of 0 proves that the factory handed over exactly one reference.
      EXPECT_EQ(p->Release(), 0u);
    } else {
      EXPECT_EQ(hr, S_FALSE);
      EXPECT_EQ(p, nullptr);
    }
  }
  INVDSP* p = reinterpret_cast<INVDSP*>(0x1);
  // The loop accepts either result from any factory; these two are pinned to S_FALSE.
  EXPECT_EQ(CreateAIEffectLib(&p), S_FALSE);
  EXPECT_EQ(p, nullptr);
  p = reinterpret_cast<INVDSP*>(0x1);
  EXPECT_EQ(CreateHeadTrackingLib(&p), S_FALSE);
  EXPECT_EQ(p, nullptr);
}

// A bare module to exercise the base class and the factory override.
class CProbe : public CNVDSP {
 public:
  // The counter belongs to the caller and must outlive the probe, because the destructor writes to
  // it.
  explicit CProbe(int* destroyed) : m_pDestroyed(destroyed) {}
  ~CProbe() override {
    ++*m_pDestroyed;
    Release();  // a Release from inside the destructor must not free twice
  }
  // The three stubs accept everything, since the probe serves to test reference counts and the
  // factory path and no audio.
  HRESULT STDMETHODCALLTYPE Init(const WAVEFORMATEX*, const WAVEFORMATEX*, UINT32, UINT32) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetParameter(BYTE, BYTE, const void*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Process(float**, float**, UINT32, UINT32, float**) override { return S_OK; }

 private:
  int* m_pDestroyed;
};

TEST(Factories, OverrideInjectsAModuleAndFallsThrough) {
  struct Ctx {
    int destroyed = 0;
    int calls = 0;
  } ctx;
  // A lambda without captures converts to a plain function pointer, so its state has to travel
  // through the context pointer.
  NvSetModuleFactoryOverride(
      [](NVModuleFactory which, INVDSP** pp, void* c) -> HRESULT {
        auto* x = static_cast<Ctx*>(c);
        ++x->calls;
        // For any other module this result means "not handled", and the call goes on to the real
        // factory.
        if (which != NVModuleFactory::ReverbLib) return E_NOTIMPL;
        auto* m = new CProbe(&x->destroyed);
        // A new object starts with a count of 0, so this makes the one reference that the caller
        // receives.
        m->AddRef();
        *pp = m;
        return S_OK;
      },
      &ctx);
  INVDSP* p = nullptr;
  EXPECT_EQ(CreateReverbLib(&p), S_OK);
  ASSERT_NE(p, nullptr);
  INVDSP* q = reinterpret_cast<INVDSP*>(0x1);
  EXPECT_EQ(CreateAIEffectLib(&q), S_FALSE);  // falls through to the real factory
  EXPECT_EQ(q, nullptr);
  // Cleared before ctx goes out of scope, as the override holds its address, and before other
  // tests need the real factories.
  NvSetModuleFactoryOverride(nullptr, nullptr);
  // One call for the reverb and one for the AI effect: the override is asked even when it
  // declines.
  EXPECT_EQ(ctx.calls, 2);

  // QueryInterface: IUnknown and IID_INVDSP give the same object; others E_INVALIDARG.
  void* a = nullptr;
  void* b = nullptr;
  EXPECT_EQ(p->QueryInterface(IID_IUnknown, &a), S_OK);
  EXPECT_EQ(p->QueryInterface(IID_INVDSP, &b), S_OK);
  EXPECT_EQ(a, b);
  // Starts as junk to show that a refused query sets the target to null.
  void* c = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(p->QueryInterface(IID_IPropertyStore, &c), E_INVALIDARG);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(p->QueryInterface(IID_INVDSP, nullptr), E_POINTER);
  // The factory gave one reference and the two successful queries one each, so the releases count
  // 2, 1, 0. A refused query that added a reference would shift these numbers.
  EXPECT_EQ(p->Release(), 2u);
  EXPECT_EQ(p->Release(), 1u);
  EXPECT_EQ(ctx.destroyed, 0);
  EXPECT_EQ(p->Release(), 0u);
  // Exactly 1, although the destructor calls Release again.
  EXPECT_EQ(ctx.destroyed, 1);
}

// Builds the larger structure for plain tags too, so that both kinds fit one table. Two channels
// of 32 bits give a block of 8 bytes and, at 48000 Hz, 384000 bytes per second.
WAVEFORMATEXTENSIBLE Fmt(WORD tag, WORD ch, DWORD rate, WORD bits, GUID sub = NV_SUBTYPE_IEEE_FLOAT) {
  WAVEFORMATEXTENSIBLE x{};
  x.Format.wFormatTag = tag;
  x.Format.nChannels = ch;
  x.Format.nSamplesPerSec = rate;
  x.Format.wBitsPerSample = bits;
  x.Format.nBlockAlign = static_cast<WORD>(ch * bits / 8);
  x.Format.nAvgBytesPerSec = rate * x.Format.nBlockAlign;
  // A plain tag announces no extension, so the subtype filled in below carries no meaning there.
  x.Format.cbSize = tag == WAVE_FORMAT_EXTENSIBLE ? 22 : 0;
  x.SubFormat = sub;
  return x;
}

TEST(ModuleFormatCheck, Cases) {
  const GUID pcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  // The flag same asks for equal channel counts: the two rows with 2 and 6 channels differ in that
  // flag alone, and one passes while the other is refused.
  struct Case {
    const char* what;
    WAVEFORMATEXTENSIBLE in, out;
    UINT32 maxFrames;
    bool same;
    HRESULT hr;
  };
  const Case cases[] = {
      {"float", Fmt(3, 2, 48000, 32), Fmt(3, 2, 48000, 32), 480, true, S_OK},
      {"extensible float", Fmt(0xFFFE, 2, 48000, 32), Fmt(3, 2, 48000, 32), 480, true, S_OK},
      {"channels differ, allowed", Fmt(3, 2, 48000, 32), Fmt(3, 6, 48000, 32), 480, false, S_OK},
      {"channels differ", Fmt(3, 2, 48000, 32), Fmt(3, 6, 48000, 32), 480, true, E_INVALIDARG},
      {"16-bit", Fmt(3, 2, 48000, 16), Fmt(3, 2, 48000, 16), 480, true, E_INVALIDARG},
      {"integer tag", Fmt(1, 2, 48000, 32), Fmt(1, 2, 48000, 32), 480, true, E_INVALIDARG},
      {"extensible pcm", Fmt(0xFFFE, 2, 48000, 32, pcm), Fmt(3, 2, 48000, 32), 480, true, E_INVALIDARG},
      {"rates differ", Fmt(3, 2, 48000, 32), Fmt(3, 2, 44100, 32), 480, true, E_INVALIDARG},
      {"maxFrames 0", Fmt(3, 2, 48000, 32), Fmt(3, 2, 48000, 32), 0, true, E_INVALIDARG},
  };
  // The check receives a pointer to the inner WAVEFORMATEX. With the extensible tag it must look
  // at the subtype behind that, so the full structure has to be there.
  for (const Case& c : cases)
    EXPECT_EQ(NvCheckModuleFormats(&c.in.Format, &c.out.Format, c.maxFrames, c.same), c.hr) << c.what;
  WAVEFORMATEXTENSIBLE f = Fmt(3, 2, 48000, 32);
  EXPECT_EQ(NvCheckModuleFormats(nullptr, &f.Format, 480, true), E_POINTER);
  EXPECT_EQ(NvCheckModuleFormats(&f.Format, nullptr, 480, true), E_POINTER);
}

TEST(ResumeRule, ElevenBlocksResumeNineDoNot) {
  // 480 frames at 48000 Hz: one block is 10 ms, span 50 ms.
  struct Case {
    UINT32 gapMs;
    bool resume;
  };
  // The gap must be more than twice the span: 110 ms resumes, while exactly 100 ms does not.
  for (Case c : {Case{110, true}, Case{90, false}, Case{100, false}, Case{10, false}}) {
    CNVResumeDetector r;
    r.Reset(48000);
    // The first step gives the detector a time stamp to measure from; its own result is not part
    // of the test.
    r.Step(100000, 480);
    EXPECT_EQ(r.Step(100000 + c.gapMs, 480), c.resume) << c.gapMs;
  }
  CNVResumeDetector r;
  r.Reset(48000);
  r.Step(100000, 480);
  // As unsigned numbers, 1000 - 100000 wraps to 4294868296, which would look like a huge gap if
  // the order of the stamps were not considered.
  EXPECT_FALSE(r.Step(1000, 480));  // an earlier time stamp never is a resume
  EXPECT_FALSE(r.Step(1010, 480));
}

TEST(ResumeRule, BlocksUnderOneMillisecondOfSpanDoNotResumeEveryTick) {
  // 8 frames at 48000 Hz: five blocks are under 1 ms; the span is 1 ms.
  CNVResumeDetector r;
  r.Reset(48000);
  r.Step(5000, 8);
  // Five blocks last 0.83 ms, which is 0 in whole milliseconds. With a span of 0 any 1 ms tick
  // would count as a resume, hence the lower bound of 1 ms.
  for (UINT32 t = 5001; t < 5010; ++t) EXPECT_FALSE(r.Step(t, 8)) << t;
  // The loop ended at 5009, so this gap is 3 ms, past twice the 1 ms span.
  EXPECT_TRUE(r.Step(5012, 8));  // more than 2 ms later
}

// The vector guards against their plain loops: every sample kept to the bit or
// set to 0 alike, the same verdict, over lengths around the vector widths, with
// NaN, infinities, values at and past the input limit, -0 and denormals among
// ordinary samples, and a null channel (which the bound skips).
TEST(SampleGuards, VectorFormsMatchThePlainLoops) {
  // Holding the forms as function pointers puts all of them through the same checks. "chosen" is
  // the pair of general entry points.
  struct Guards {
    const char* name;
    void (*bound)(float* const*, UINT32, UINT32);
    bool (*clear)(float* const*, UINT32, UINT32);
  };
  std::vector<Guards> forms = {{"chosen", NvBoundChannels, NvClearNonFinite},
                               {"sse2", NvBoundChannelsSse2, NvClearNonFiniteSse2}};
  // Added at run time, because calling these on a CPU without AVX2 would stop the test program.
  if (nvdsp::IsaAvailable(nvdsp::Isa::kAvx2)) forms.push_back({"avx2", NvBoundChannelsAvx2, NvClearNonFiniteAvx2});
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  // nextafter gives the first float above the limit, which tells "at the limit" from "past it".
  // The denormals would reveal a form that flushes them to zero.
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                       kNvInputLimit, -kNvInputLimit, std::nextafter(kNvInputLimit, 1e9f), -3e38f,
                       std::numeric_limits<float>::max(), -0.0f, 1e-40f, -1e-42f};
  for (UINT32 frames : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 31u, 32u, 33u, 63u, 64u, 65u, 96u, 480u}) {
    for (int trial = 0; trial < 6; ++trial) {
      // Three channels lie end to end, channel c starting at c * frames, so one comparison covers
      // them all.
      std::vector<float> a(3 * static_cast<size_t>(frames));
      for (float& x : a) x = u(rng);
      // Trial 0 stays clean; the others get odd values at random places.
      for (int k = 0; k < trial * 3 && frames > 0; ++k) a[rng() % a.size()] = odd[rng() % std::size(odd)];
      const std::vector<float> original = a;
      std::vector<float> want = a;
      // The middle channel is null, but its samples stay in the buffer. Comparing the whole buffer
      // therefore also shows that nothing was written there.
      float* pw[3] = {want.data(), nullptr, want.data() + 2 * frames};
      NvBoundChannelsScalar(pw, 3, frames);
      std::vector<float> clear = a;
      float* pcl[3] = {clear.data(), clear.data() + frames, clear.data() + 2 * frames};
      const bool wantFinite = NvClearNonFiniteScalar(pcl, 3, frames);
      for (const Guards& g : forms) {
        // Every form starts from the same untouched samples, with separate copies for the two
        // guards because both work in place.
        std::vector<float> b = original, c = original;
        float* pb[3] = {b.data(), nullptr, b.data() + 2 * frames};
        g.bound(pb, 3, frames);
        // Bits are compared because NaN never equals itself and -0 equals +0. With 0 frames the
        // vectors are empty and their pointers may be null.
        EXPECT_TRUE(b.empty() || std::memcmp(b.data(), want.data(), sizeof(float) * b.size()) == 0)
            << g.name << ", " << frames << " frames, trial " << trial;
        float* pc[3] = {c.data(), c.data() + frames, c.data() + 2 * frames};
        EXPECT_EQ(g.clear(pc, 3, frames), wantFinite) << g.name << ", " << frames << " frames, trial " << trial;
        EXPECT_TRUE(c.empty() || std::memcmp(c.data(), clear.data(), sizeof(float) * c.size()) == 0)
            << g.name << ", " << frames << " frames, trial " << trial;
      }
    }
  }
  // A lone infinity in a vector step and one in the tail both count.
  for (const Guards& g : forms)
    for (UINT32 n : {17u, 100u})
      for (UINT32 at : {3u, 7u, 16u, n - 1}) {
        std::vector<float> x(n, 0.5f);
        // For n = 17, index 16 lies after two steps of eight; for n = 100, index 99 lies after
        // twelve. A form that forgot its tail in the verdict would return true here.
        x[at] = std::numeric_limits<float>::infinity();
        float* p[1] = {x.data()};
        EXPECT_FALSE(g.clear(p, 1, n)) << g.name << " @" << at;
        EXPECT_EQ(x[at], 0.0f);
      }
}

}  // namespace

// The input bound and the non-finite clear, against the per-sample rule: every
// kind of value (limits, infinities, NaN, zeros of both signs, subnormals) at
// every position of vector-sized and odd lengths, on two channels.
TEST(SampleGuards, BoundAndClearKeepEveryFiniteSampleAndZeroTheRest) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // FLT_MAX is finite, so the clear must keep it even though it is far past the input limit.
  const float values[] = {0.0f,  -0.0f, 1.0f,      -1.0f, kNvInputLimit, -kNvInputLimit, 1.0001e4f, -2e4f,
                          3e38f, FLT_MAX, -FLT_MAX, inf,   -inf,          nan,            -nan,      1e-45f};
  for (UINT32 frames : {1u, 5u, 16u, 37u}) {
    for (float v : values) {
      for (UINT32 at = 0; at < frames; ++at) {
        std::vector<float> a(frames, 0.25f), b(frames, -0.5f);
        a[at] = v;
        // The second channel has the value at the mirrored place: with 5 frames and at = 1 it sits
        // at index 3. The two channels thus mostly meet it at different positions.
        b[frames - 1 - at] = v;
        // Copies, so that a and b remain as the reference for the per-sample rule.
        std::vector<float> bound[2] = {a, b}, cleared[2] = {a, b};
        float* pb[2] = {bound[0].data(), bound[1].data()};
        float* pc[2] = {cleared[0].data(), cleared[1].data()};
        NvBoundChannels(pb, 2, frames);
        const bool finite = NvClearNonFinite(pc, 2, frames);
        // One verdict covers both channels, and v is the sole value that can be non-finite.
        EXPECT_EQ(finite, std::isfinite(v)) << v;
        const std::vector<float>* src[2] = {&a, &b};
        for (int c = 0; c < 2; ++c)
          for (UINT32 i = 0; i < frames; ++i) {
            const float x = (*src[c])[i];
            // The bound is compared with the single-sample function, while the clear's rule is
            // written out here: keep a finite sample, else 0.
            const float wantBound = NvBoundSample(x), wantClear = std::isfinite(x) ? x : 0.0f;
            EXPECT_EQ(std::memcmp(&bound[c][i], &wantBound, 4), 0) << x;
            EXPECT_EQ(std::memcmp(&cleared[c][i], &wantClear, 4), 0) << x;
          }
      }
    }
  }
}
