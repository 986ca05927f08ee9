// Environment reverb engine and reverb object: derived delays and tail, the
// channel layout of both renders, decay times a listener hears, any split of
// the signal, non-finite input, long calls and reference counting.
#include "reverb/EnvFXReverb.h"
#include "reverb/ReverbCtl.h"
#include "reverb/SwReverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../platform/CountingAllocator.h"
#include "CountingUnknown.h"
#include "ReverbMeasure.h"

namespace {

// The engine block of an I3DL2 room (what the listener control's I3DL2 path gives).
EnvReverbProps Room(float decay, float ratio, INT32 reflections, INT32 reverb) {
  EnvReverbProps p{};
  p.Room = 0;
  p.RoomHF = 0;
  p.DecayTime = decay;
  p.DecayHFRatio = ratio;
  p.DecayHFLimit = 20.0f;
  p.Reflections = reflections;
  p.ReflectionsDelay = 0.02f;
  p.Reverb = reverb;
  p.ReverbDelay = 0.04f;
  p.EnvironmentSize = std::clamp((2.0f - 1.0f) * (decay - 1.0f) * 5.0f, 1.0f, 60.0f);
  p.Diffusion = 1.0f;
  p.HFReference = 5000.0f;
  return p;
}

struct Engine {
  CHSSwReverb rev;
  EnvReverbProps props;
  explicit Engine(const EnvReverbProps& p, UINT32 frame = 128) : props(p) {
    EXPECT_EQ(rev.Init(44100, 1, frame), 0u);
    UINT32 d = kEnvDirtyReset;
    rev.SetProperties(&props, &d);
    EXPECT_EQ(d, 0x11020u) << "only the carried fields stay dirty";
  }
};

// Four-channel output of an impulse on the left input, with input present
// throughout; blocks of the sizes in `split` repeated until `total` samples.
std::vector<std::vector<float>> QuadResponse(CHSSwReverb& rev, int total, const std::vector<int>& split) {
  std::vector<float> l(total, 0.0f), r(total, 0.0f);
  l[0] = 1.0f;
  std::vector<std::vector<float>> out(4, std::vector<float>(total));
  int pos = 0;
  for (std::size_t k = 0; pos < total; ++k) {
    const int n = std::min(split[k % split.size()], total - pos);
    rev.ProcessQuad(&l[pos], &r[pos], 1, &out[0][pos], &out[1][pos], &out[2][pos], &out[3][pos], 0, n);
    pos += n;
  }
  return out;
}

}  // namespace

TEST(SwReverb, DerivedDelaysTapsAndTail) {
  Engine e(Room(1.0f, 0.5f, 0, 0));
  EXPECT_EQ(e.rev.GetTailFrames(), 430u);
  EXPECT_EQ(e.rev.GetERDelay(), 882);
  const INT32 taps[4] = {2774, 2884, 3094, 3174};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(e.rev.GetLateTaps()[k], taps[k]);
  EXPECT_EQ(e.rev.GetLateDelay(), std::max(0, 2646 - e.rev.GetNet()->GetMinDelay()));
  EXPECT_FLOAT_EQ(e.rev.GetReflGain(), 1.0f);

  // A ratio of 1 or more lengthens the tail.
  e.props.DecayHFRatio = 2.0f;
  UINT32 d = 0x10;
  e.rev.SetProperties(&e.props, &d);
  EXPECT_EQ(e.rev.GetTailFrames(), 861u);
  EXPECT_EQ(d, 0u);
  // Bit 20 asks for the room filter, bit 2 is dropped, the carried bits stay.
  d = kEnvDirtyRoomFilter | 0x4 | 0x20;
  e.rev.SetProperties(&e.props, &d);
  EXPECT_EQ(d, 0x20u);
  EXPECT_EQ(e.rev.GetLastDirty(), kEnvDirtyRoomFilter | 0x4 | 0x20);
}

TEST(SwReverb, QuadAndStereoLayouts) {
  // Reflections alone: the stereo reflections land on both pairs, 882 samples late.
  Engine early(Room(1.0f, 0.5f, 0, -10000));
  auto q = QuadResponse(early.rev, 2048, {128});
  int first = -1;
  for (int i = 0; i < 2048 && first < 0; ++i)
    if (std::fabs(q[0][i]) > 1e-6f) first = i;
  EXPECT_GE(first, 882);
  EXPECT_LT(first, 882 + 1000);
  for (int i = 0; i < 2048; ++i) {
    ASSERT_FLOAT_EQ(q[2][i], q[0][i]);
    ASSERT_FLOAT_EQ(q[3][i], q[1][i]);
  }

  // Late reverb alone: quad carries the four network outputs, stereo their
  // difference (left) and sum (right).
  Engine a(Room(1.0f, 0.5f, -10000, 0)), b(Room(1.0f, 0.5f, -10000, 0));
  const int total = 8192;
  auto quad = QuadResponse(a.rev, total, {128});
  std::vector<float> l(total, 0.0f), r(total, 0.0f), ol(total), orr(total);
  l[0] = 1.0f;
  for (int pos = 0; pos < total; pos += 128) b.rev.ProcessStereo(&l[pos], &r[pos], 1, &ol[pos], &orr[pos], 128);
  double e = 0;
  for (int i = 0; i < total; ++i) {
    ASSERT_NEAR(ol[i], quad[0][i] - quad[1][i], 3e-5);  // the reflections at -10000 mB are 1e-5
    ASSERT_NEAR(orr[i], quad[2][i] + quad[3][i], 3e-5);
    e += quad[0][i] * quad[0][i];
  }
  EXPECT_GT(e, 1e-6) << "the late network rendered something";
  int late = -1;
  for (int i = 0; i < total && late < 0; ++i)
    if (std::fabs(quad[0][i]) > 1e-3f) late = i;
  EXPECT_EQ(late, 2646) << "the late reverb starts at the reflections delay plus the reverb delay";
}

TEST(SwReverb, AnySplitGivesTheSameSignal) {
  Engine whole(Room(1.49f, 0.83f, -500, 0)), split(Room(1.49f, 0.83f, -500, 0));
  const int total = 12000;
  auto a = QuadResponse(whole.rev, total, {128});
  auto b = QuadResponse(split.rev, total, {13, 1, 127, 64, 100});
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < total; ++i) ASSERT_NEAR(a[c][i], b[c][i], 1e-5) << "channel " << c << " sample " << i;
}

TEST(SwReverb, DecayTimeAt500Hz) {
  for (float t : {1.0f, 2.0f, 4.0f}) {
    Engine e(Room(t, 1.0f, -10000, 0));
    const int total = static_cast<int>(44100 * t * 1.2f);
    auto q = QuadResponse(e.rev, total, {128});
    const double measured = nvrev::DecayTimeAt(q[0], 500.0, 44100.0);
    EXPECT_NEAR(measured, t, 0.2 * t) << "decay time " << t;
  }
}

TEST(SwReverb, TailEndsAfterTheInputStopsAndNonFiniteInputIsDropped) {
  EnvReverbProps p = Room(0.1f, 0.5f, 0, 0);
  Engine e(p);
  const UINT32 tail = e.rev.GetTailFrames();  // 0.1 s · 1.25 → 43 blocks
  EXPECT_EQ(tail, 43u);
  std::vector<float> in(128, 0.0f), o[4];
  for (auto& v : o) v.assign(128, 0.0f);
  in[5] = NAN;
  in[6] = INFINITY;
  in[7] = 1.0f;
  EXPECT_EQ(e.rev.ProcessQuad(in.data(), in.data(), 1, o[0].data(), o[1].data(), o[2].data(), o[3].data(), 0, 128), 1);
  std::fill(in.begin(), in.end(), 0.0f);
  UINT32 blocks = 0;
  for (int k = 0; k < 200; ++k) {
    const INT32 r = e.rev.ProcessQuad(in.data(), in.data(), 0, o[0].data(), o[1].data(), o[2].data(), o[3].data(), 0, 128);
    for (auto& v : o)
      for (float x : v) ASSERT_TRUE(std::isfinite(x));
    if (r == 0) break;
    ++blocks;
  }
  EXPECT_EQ(blocks, tail - 1) << "the tail runs its blocks after the input stops, then falls silent";
  // Silent: accumulate leaves the outputs, storing zeroes them.
  std::fill(o[0].begin(), o[0].end(), 3.0f);
  e.rev.ProcessQuad(in.data(), in.data(), 0, o[0].data(), o[1].data(), o[2].data(), o[3].data(), 1, 128);
  EXPECT_EQ(o[0][10], 3.0f);
  e.rev.ProcessQuad(in.data(), in.data(), 0, o[0].data(), o[1].data(), o[2].data(), o[3].data(), 0, 128);
  EXPECT_EQ(o[0][10], 0.0f);
}

TEST(EnvFXReverb, InitProcessLongCallsAndRefusals) {
  CHSSwReverb engine;
  auto* fx = new CEnvFXReverb();
  EXPECT_EQ(fx->NonDelegatingAddRef(), 1u);
  EXPECT_EQ(fx->Init(nullptr, nullptr, 44100), E_POINTER);
  EXPECT_EQ(fx->Init(&engine, nullptr, 100), E_FAIL) << "a block of 0 samples";
  ASSERT_EQ(fx->Init(&engine, nullptr, 48000), S_OK);
  EXPECT_EQ(fx->GetFrame(), 139u);
  EnvReverbProps p = Room(1.0f, 0.5f, 0, 0);
  UINT32 d = kEnvDirtyReset;
  engine.SetProperties(&p, &d);
  fx->Start();

  // A call of 3000 frames (past the 139-sample block) is processed whole; only
  // the front pair is valid, so the rear pair is zeroed over the call, not past it.
  const int n = 3000;
  std::vector<float> ch[4];
  for (auto& c : ch) c.assign(n + 16, 7.0f);
  for (int i = 0; i < n; ++i) ch[0][i] = ch[1][i] = (i % 50 == 0) ? 1000.0f : 0.0f;
  UINT32 front = 1, rear = 0;
  {
    nvtest::CountingScope scope;
    const long before = nvtest::NewCalls();
    EXPECT_EQ(fx->Process(ch[0].data(), ch[1].data(), &front, ch[2].data(), ch[3].data(), &rear, n, 0), S_OK);
    EXPECT_EQ(nvtest::NewCalls(), before) << "nothing allocated per call";
  }
  EXPECT_EQ(rear, 1u);
  EXPECT_EQ(fx->IsActive(), 1u);
  for (int c = 0; c < 4; ++c)
    for (int i = n; i < n + 16; ++i) ASSERT_EQ(ch[c][i], 7.0f) << "nothing written past the call";
  double eRear = 0;
  for (int i = 2000; i < n; ++i) eRear += ch[2][i] * ch[2][i];
  EXPECT_GT(eRear, 0.0) << "reverb reached the rear pair at the end of the long call";

  // skip: nothing touched; null pointers refused.
  std::vector<float> before = ch[0];
  EXPECT_EQ(fx->Process(ch[0].data(), ch[1].data(), &front, ch[2].data(), ch[3].data(), &rear, n, 1), S_OK);
  EXPECT_EQ(ch[0], before);
  EXPECT_EQ(fx->Process(ch[0].data(), nullptr, &front, ch[2].data(), ch[3].data(), &rear, n, 0), E_POINTER);

  UINT32 status = 9;
  EXPECT_EQ(fx->GetStatus(&status), S_OK);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(fx->SetFlag(), 1);
  EXPECT_EQ(fx->ClearFlag(), 0);
  EXPECT_EQ(static_cast<I2dControl*>(fx)->Reserved6(), E_NOTIMPL);
  EXPECT_EQ(static_cast<ISource*>(fx)->MixTo(nullptr, nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(fx->NonDelegatingRelease(), 0u);  // destroys it, freeing the engine's units
  EXPECT_EQ(engine.GetFrame(), 0u);
}

TEST(EnvFXReverb, ReferenceCountingAndInterfaces) {
  nvrev::CountingUnknown sink;
  auto* fx = new CEnvFXReverb();
  fx->NonDelegatingAddRef();
  void* p = nullptr;
  ASSERT_EQ(fx->QueryInterface(IID_IEnvFXReverb, &p), S_OK);
  EXPECT_EQ(p, static_cast<void*>(static_cast<I2dControl*>(fx)));
  EXPECT_EQ(fx->GetRefCount(), 2u);
  ASSERT_EQ(static_cast<ISource*>(fx)->QueryInterface(IID_IUnknown, &p), S_OK);
  EXPECT_EQ(fx->GetRefCount(), 3u);
  EXPECT_EQ(fx->QueryInterface(nvrev::kOtherIid, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(fx->SetSink(&sink), S_OK);
  EXPECT_EQ(sink.refs, 1u);
  EXPECT_EQ(fx->SetSink(nullptr), S_OK);
  EXPECT_EQ(sink.refs, 0u);
  fx->SetSink(&sink);
  EXPECT_EQ(static_cast<ISource*>(fx)->Release(), 2u);
  EXPECT_EQ(fx->Release(), 1u);
  EXPECT_EQ(fx->Release(), 0u);  // destroyed once, releasing the sink
  EXPECT_EQ(sink.refs, 0u);
}
