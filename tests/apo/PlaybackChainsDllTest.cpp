// The render endpoint and render stream chains through the built DLL, driven the
// way the audio engine drives the APO objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "NvTestHost.h"
#include "chains/KeyCatalog.h"
#include "chains/PlaybackKeys.h"
#include "spatial/tables/HrtfRecords.h"

using nvhost::Apo;
using nvhost::ApoClass;
using nvhost::Block;
using nvhost::Format;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A locked endpoint object on a 7.1 stream with the speaker shifter on at unit
// speaker gains (every distance 30): the module scales every channel by 2.8 and
// the HRTF renders the loudspeakers to the two ears.
struct ShifterEndpoint {
  ShifterEndpoint(UINT32 rate, UINT32 maxFrames, UINT32 inCh = 8, UINT32 outCh = 8) {
    EXPECT_EQ(apo.Create(ApoClass::PlaybackEFX), S_OK);
    apo.SetFxValue(PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1);
    for (DWORD pid = kSpeakerShifterDistancePidFirst; pid <= kSpeakerShifterDistancePidLast; ++pid)
      apo.SetFxValue(PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(pid), 30);
    EXPECT_TRUE(SUCCEEDED(apo.Initialize()));
    EXPECT_TRUE(SUCCEEDED(apo.Lock(Format::Float(inCh, rate), Format::Float(outCh, rate), maxFrames)));
  }
  Apo apo;
};

// Interleaved 8-channel signal with `mono` in channel 0 and silence elsewhere.
std::vector<float> OnChannel0(const std::vector<float>& mono, UINT32 channels) {
  std::vector<float> v(mono.size() * channels, 0.0f);
  for (size_t i = 0; i < mono.size(); ++i) v[i * channels] = mono[i];
  return v;
}

// Runs the signal in blocks that cycle through the given lengths; returns channel 0.
std::vector<float> RunBlocks(Apo& apo, const std::vector<float>& in, UINT32 channels, const std::vector<UINT32>& lens,
                             bool* complete) {
  std::vector<float> out;
  const size_t frames = in.size() / channels;
  size_t pos = 0;
  for (size_t k = 0; pos < frames; ++k) {
    const UINT32 n = static_cast<UINT32>(std::min<size_t>(lens[k % lens.size()], frames - pos));
    Block b = apo.Process(in.data() + pos * channels, n);
    *complete = *complete && b.frames == n && b.unwritten == 0 && b.guardIntact;
    for (UINT32 i = 0; i < n && i * channels < b.out.size(); ++i) out.push_back(b.out[i * channels]);
    pos += n;
  }
  return out;
}

struct ToneFit {
  double level, sinadDb;
};
// Least-squares fit of a tone of angular frequency w over [from, end).
ToneFit FitTone(const std::vector<float>& y, double w, size_t from) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t i = from; i < y.size(); ++i) {
    const double s = std::sin(w * i), c = std::cos(w * i);
    ss += s * s, cc += c * c, sc += s * c, ys += y[i] * s, yc += y[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double sig = 0, err = 0;
  for (size_t i = from; i < y.size(); ++i) {
    const double fit = a * std::sin(w * i) + b * std::cos(w * i);
    sig += fit * fit;
    err += (y[i] - fit) * (y[i] - fit);
  }
  return {std::hypot(a, b), 10 * std::log10(sig / std::max(err, 1e-30))};
}

}  // namespace

// Every render rate of the bridging plan, with block lengths that do not divide
// the conversion factor: the tone keeps its level and purity, every frame is
// written, and the delay does not depend on how the engine splits the stream.
TEST(PlaybackChainsDll, EndpointBridgesEveryRenderRate) {
  struct Case {
    UINT32 rate;
    std::vector<UINT32> blocks;
  };
  const Case cases[] = {
      {48000, {480}},       {44100, {441}},       {96000, {961, 960, 17}}, {192000, {1923, 1}},
      {88200, {883, 882}},  {176400, {1765, 31}}, {22050, {221, 220}},     {11025, {111}},
      {24000, {241}},       {16000, {161}},       {8000, {81, 80}},
  };
  double reference = 0.1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rate);
    const UINT32 maxFrames = *std::max_element(k.blocks.begin(), k.blocks.end());
    ShifterEndpoint e(k.rate, maxFrames);
    const size_t frames = k.rate;  // one second; the mode switch takes the first 19 blocks
    const double w = 2 * kPi * 1000.0 / k.rate;
    std::vector<float> tone(frames);
    for (size_t i = 0; i < frames; ++i) tone[i] = static_cast<float>(0.1 * std::sin(w * i));
    bool complete = true;
    std::vector<float> y = RunBlocks(e.apo, OnChannel0(tone, 8), 8, k.blocks, &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(y.size(), frames);
    ToneFit fit = FitTone(y, w, frames / 2);
    // The virtual speakers bring the front-left loudspeaker to the left ear at about its
    // level; every rate gives the level of the working rate's own path within 0.5 dB.
    if (k.rate == 48000) reference = fit.level;
    EXPECT_NEAR(20 * std::log10(fit.level / 0.1), 0.0, 3.0);
    EXPECT_NEAR(20 * std::log10(fit.level / reference), 0.0, 0.5);
    EXPECT_GT(fit.sinadDb, 60.0);

    // Delay of a click: the same for two different block patterns.
    int delay[2] = {-1, -1};
    for (int pattern = 0; pattern < 2; ++pattern) {
      ShifterEndpoint c(k.rate, maxFrames);
      std::vector<float> click(k.rate / 2, 0.0f);
      click[k.rate / 4] = 0.2f;
      std::vector<UINT32> lens = pattern ? std::vector<UINT32>{maxFrames} : k.blocks;
      if (pattern) std::reverse(lens.begin(), lens.end());
      bool ok = true;
      std::vector<float> r = RunBlocks(c.apo, OnChannel0(click, 8), 8, lens, &ok);
      size_t peak = 0;
      for (size_t i = 1; i < r.size(); ++i)
        if (std::fabs(r[i]) > std::fabs(r[peak])) peak = i;
      delay[pattern] = static_cast<int>(peak) - static_cast<int>(k.rate / 4);
    }
    EXPECT_EQ(delay[0], delay[1]);
    EXPECT_GE(delay[0], 0);
    EXPECT_LT(delay[0], static_cast<int>(k.rate / 100)) << "under 10 ms";
  }
}

// Switching the speaker shifter on while audio plays: one buffer fades out, the
// stream stays silent while the module starts, one buffer fades back in, and the
// module's output follows at full level.
TEST(PlaybackChainsDll, EndpointLiveSwitchFadesMutesAndFadesIn) {
  for (UINT32 record : {56u, 80u}) {
    SCOPED_TRACE(record);
    Apo apo;
    ASSERT_EQ(apo.Create(ApoClass::PlaybackEFX), S_OK);
    for (DWORD pid = kSpeakerShifterDistancePidFirst; pid <= kSpeakerShifterDistancePidLast; ++pid)
      apo.SetFxValue(PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(pid), 30);
    nvhost::InitOptions options;
    options.recordSize = record;
    ASSERT_TRUE(SUCCEEDED(apo.Initialize(options)));
    ASSERT_TRUE(SUCCEEDED(apo.Lock(Format::Float(8, 48000), Format::Float(8, 48000), 480)));
    const std::vector<float> x(8 * 480, 0.1f);
    Block b = apo.Process(x);
    EXPECT_FLOAT_EQ(b.out[0], 0.1f);
    apo.ChangeProperty(PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1);
    std::vector<std::vector<float>> outs;
    for (int k = 0; k < 20; ++k) outs.push_back(apo.Process(x).out);
    auto ch0 = [&](int buffer, UINT32 frame) { return outs[buffer - 1][8 * frame]; };
    EXPECT_NEAR(ch0(1, 0), 0.1f, 1e-3f);
    EXPECT_NEAR(ch0(1, 479), 0.0f, 1e-6f);
    for (int k = 2; k <= 17; ++k)
      for (UINT32 i = 0; i < 480; i += 60) ASSERT_LT(std::fabs(ch0(k, i)), 1e-6f) << k;
    // The shifter's switch also runs the HRTF behind it: the faded-in ramp comes
    // out of its responses and ear delays (up to 31 samples) a little late, and
    // the left ear settles at its steady level early in the next buffer.
    const float full = ch0(20, 200);
    EXPECT_GT(std::fabs(full), 0.05f);
    EXPECT_LT(std::fabs(ch0(18, 0)), 0.01f);
    EXPECT_GT(ch0(18, 479) / full, 0.6f);
    EXPECT_LT(ch0(18, 479) / full, 1.0f);
    for (UINT32 i = 100; i < 480; i += 60) EXPECT_NEAR(ch0(19, i), full, 1e-4f) << i;
  }
}

// A stereo stream cannot run the surround stage, but the chain still limits: a
// burst is pulled under full scale after its first limiter block, held for the
// window of 20 blocks, then recovers slowly.
TEST(PlaybackChainsDll, EndpointLimiterHoldsAndRecovers) {
  Apo apo;
  ASSERT_EQ(apo.Create(ApoClass::PlaybackEFX), S_OK);
  ASSERT_TRUE(SUCCEEDED(apo.Initialize()));
  ASSERT_TRUE(SUCCEEDED(apo.Lock(Format::Float(2, 48000), Format::Float(2, 48000), 480)));
  std::vector<float> x(2 * 48000, 0.25f);
  for (size_t i = 2 * 4800; i < 2 * (4800 + 128); ++i) x[i] = 2.0f;  // one limiter block at 2.0
  std::vector<float> y = apo.Run(x, 480);
  ASSERT_EQ(y.size(), x.size());
  auto at = [&](size_t frame) { return y[2 * frame]; };
  EXPECT_FLOAT_EQ(at(4000), 0.25f) << "quiet input passes unchanged";
  float burstPeak = 0;
  for (size_t i = 4800; i < 4800 + 128; ++i) burstPeak = std::max(burstPeak, std::fabs(at(i)));
  EXPECT_GT(burstPeak, 1.0f) << "the first block of the burst still exceeds";
  EXPECT_LE(burstPeak, 2.0f);
  for (size_t i = 4800 + 128; i < 4800 + 5 * 480; ++i) ASSERT_NEAR(at(i), 0.125f, 1e-4f) << "held at " << i;
  EXPECT_GT(at(4800 + 30 * 128), 0.126f) << "recovering";
  EXPECT_LT(at(4800 + 30 * 128), 0.2f) << "slowly";
  EXPECT_NEAR(at(47999), 0.25f, 0.01f);
  for (size_t i = 4800 + 21 * 128; i + 1 < 48000; ++i) ASSERT_GE(at(i + 1) + 1e-6f, at(i));
}

// The endpoint layout conversion: a 7.1 stream on a stereo endpoint, while the
// surround stage runs, keeps every loudspeaker in the two ear signals.
TEST(PlaybackChainsDll, EndpointFoldsA71StreamOntoStereo) {
  ShifterEndpoint e(48000, 480, 8, 2);
  std::vector<float> x(8 * 480 * 40);
  const float level[8] = {0.01f, 0.02f, 0.03f, 0.0f, 0.04f, 0.05f, 0.06f, 0.07f};
  for (size_t i = 0; i < x.size(); ++i) x[i] = level[i % 8];
  std::vector<float> y = e.apo.Run(x, 480);
  ASSERT_EQ(y.size(), 2u * 480 * 40);
  // After the switch: the shifter's 2.8, then the HRTF renders the seven
  // loudspeakers to the ears (for a steady level, the sum of each ear's taps)
  // and leaves the other channels silent, so the fold-down passes the ears on.
  double left = 0, right = 0;
  for (int s = 0; s < 8; ++s) {
    if (s == 3) continue;
    const nvspatial::SHrtfRecord& r = nvspatial::kHrtfRecords[8 + s];  // 48 kHz
    double nearSum = 0, farSum = 0;
    for (int k = 0; k < 25; ++k) nearSum += r.b[k] / 32768.0, farSum += r.a[k] / 32768.0;
    const bool onLeft = s == 0 || s == 4 || s == 6;
    left += 2.8 * level[s] * (onLeft || s == 2 ? nearSum : farSum);
    right += 2.8 * level[s] * (onLeft ? farSum : nearSum);
  }
  left *= 1.1875;
  right *= 1.1875;
  EXPECT_NEAR(y[2 * (480 * 39 + 10)], left, 1e-4f);
  EXPECT_NEAR(y[2 * (480 * 39 + 10) + 1], right, 1e-4f);
}

// More channels than the chains hold: the lock succeeds and the APO passes the
// audio through unchanged.
TEST(PlaybackChainsDll, MoreThanEightChannelsPassThrough) {
  for (ApoClass cls : {ApoClass::PlaybackEFX, ApoClass::PlaybackSFX}) {
    SCOPED_TRACE(nvhost::Info(cls).name);
    Apo apo;
    ASSERT_EQ(apo.Create(cls), S_OK);
    ASSERT_TRUE(SUCCEEDED(apo.Initialize()));
    ASSERT_TRUE(SUCCEEDED(apo.Lock(Format::Float(10, 48000), Format::Float(10, 48000), 480)));
    std::vector<float> x(10 * 480);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.001f * static_cast<float>(i % 97);
    Block b = apo.Process(x);
    EXPECT_EQ(b.frames, 480u);
    EXPECT_TRUE(b.guardIntact);
    EXPECT_EQ(b.out, x);
  }
}

// The stream chain at a bridged rate with in != out: every block is complete.
TEST(PlaybackChainsDll, StreamChainServesEveryBlock) {
  for (UINT32 rate : {96000u, 44100u}) {
    Apo apo;
    ASSERT_EQ(apo.Create(ApoClass::PlaybackSFX), S_OK);
    apo.SetFxValue(PKEY_RENDER_GLINTRA_ENABLE, 1);
    apo.SetFxValue(PKEY_RENDER_VIRTUALBASS_ENABLE, 1);
    ASSERT_TRUE(SUCCEEDED(apo.Initialize()));
    ASSERT_TRUE(SUCCEEDED(apo.Lock(Format::Float(6, rate), Format::Float(2, rate), 961)));
    std::vector<float> x(6 * 961, 0.1f);
    for (UINT32 n : {961u, 960u, 1u, 17u}) {
      Block b = apo.Process(x.data(), n);
      EXPECT_EQ(b.frames, n);
      EXPECT_EQ(b.unwritten, 0u);
      EXPECT_TRUE(b.guardIntact);
      for (float s : b.out) ASSERT_TRUE(std::isfinite(s));
    }
  }
}

namespace {

// One render object locked on a store holding `keys`; returns the output of
// `blocks` blocks of a broadband test signal (two tones and a click train).
struct StoredKey {
  PROPERTYKEY key;
  UINT32 value;
};
std::vector<float> RunStored(ApoClass cls, UINT32 channels, const std::vector<StoredKey>& keys, int blocks,
                             std::vector<float>* input = nullptr) {
  Apo apo;
  EXPECT_EQ(apo.Create(cls), S_OK);
  for (const StoredKey& k : keys) apo.SetFxValue(k.key, k.value);
  EXPECT_TRUE(SUCCEEDED(apo.Initialize()));
  EXPECT_TRUE(SUCCEEDED(apo.Lock(Format::Float(channels, 48000), Format::Float(channels, 48000), 480)));
  std::vector<float> x(static_cast<size_t>(blocks) * 480 * channels);
  for (size_t i = 0; i < x.size() / channels; ++i) {
    const float s = static_cast<float>(0.2 * std::sin(2 * kPi * 300.0 * i / 48000) +
                                       0.1 * std::sin(2 * kPi * 6000.0 * i / 48000) + (i % 240 == 0 ? 0.3 : 0.0));
    for (UINT32 c = 0; c < channels; ++c) x[i * channels + c] = s;
  }
  if (input) *input = x;
  return apo.Run(x, 480);
}

// Energy of the difference of two signals over their second half, relative to the first signal's, in dB.
double ChangeDb(const std::vector<float>& a, const std::vector<float>& b) {
  double e = 0, d = 0;
  for (size_t i = a.size() / 2; i < a.size() && i < b.size(); ++i) {
    e += static_cast<double>(a[i]) * a[i];
    d += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
  }
  return 10 * std::log10(std::max(d, 1e-30) / std::max(e, 1e-30));
}

}  // namespace

// A stored value the virtual bass refuses (its cut-off, read even while the
// effect is off) costs the stream stage nothing else: the HF enhancer and the
// speech clarity still shape the sound exactly as without that key.
TEST(PlaybackChainsDll, StreamStageKeepsItsEffectsAfterARefusedCutOff) {
  const std::vector<StoredKey> on = {{PKEY_RENDER_GLINTRA_ENABLE, 1}, {PKEY_RENDER_OSTREL_ENABLE, 1}};
  std::vector<float> x;
  const std::vector<float> clean = RunStored(ApoClass::PlaybackSFX, 2, on, 100, &x);
  ASSERT_EQ(clean.size(), x.size());
  EXPECT_GT(ChangeDb(x, clean), -40.0) << "the two effects act audibly";
  for (UINT32 corner : {120u, 0u, 99u, 401u}) {
    SCOPED_TRACE(corner);
    std::vector<StoredKey> keys = on;
    keys.push_back({PKEY_RENDER_VIRTUALBASS_ENABLE, 0});
    keys.push_back({PKEY_RENDER_VIRTUALBASS_CORNER, corner});
    keys.push_back({PKEY_RENDER_VIRTUALBASS_FREQ, corner});
    const std::vector<float> y = RunStored(ApoClass::PlaybackSFX, 2, keys, 100);
    EXPECT_EQ(y, clean);
  }
}

// An AI-render switch the module refuses (TDE 2, the last key the endpoint
// chain reads) leaves the rest of the endpoint stage running: the speaker
// shifter, the virtualiser behind it and the RMS limiter process as without it.
TEST(PlaybackChainsDll, EndpointStageKeepsItsEffectsAfterARefusedSwitch) {
  std::vector<StoredKey> on = {{PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1}, {PKEY_RENDER_VRMSLIMITER_ENABLE, 1}};
  for (DWORD pid = kSpeakerShifterDistancePidFirst; pid <= kSpeakerShifterDistancePidLast; ++pid)
    on.push_back({PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(pid), 30});
  std::vector<float> x;
  const std::vector<float> clean = RunStored(ApoClass::PlaybackEFX, 8, on, 60, &x);
  ASSERT_EQ(clean.size(), x.size());
  EXPECT_GT(ChangeDb(x, clean), -20.0) << "the stage acts audibly";
  for (UINT32 tde : {2u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(tde);
    std::vector<StoredKey> keys = on;
    keys.push_back({PKEY_RENDER_AI_TSE_TDE_ENABLE, tde});
    EXPECT_EQ(RunStored(ApoClass::PlaybackEFX, 8, keys, 60), clean);
  }
}

namespace {

// Values a module may refuse for a catalogue row: just outside its range and
// the extremes of the 32-bit value.
std::vector<UINT32> HostileValues(const nv_catalog::KeyRow& row) {
  using nv_catalog::ValueKind;
  std::vector<UINT32> v;
  switch (row.kind) {
    case ValueKind::Switch:
      v = {2u, 0xFFFFFFFFu};
      break;
    case ValueKind::Unsigned:
      if (row.max < nv_catalog::kU32Max) v.push_back(static_cast<UINT32>(row.max + 1));
      if (row.min > 0) v.push_back(static_cast<UINT32>(row.min - 1));
      if (row.max < nv_catalog::kU32Max) v.push_back(0xFFFFFFFFu);
      break;
    case ValueKind::Signed:
      if (row.max < INT32_MAX) v.push_back(static_cast<UINT32>(static_cast<INT32>(row.max + 1)));
      if (row.min > INT32_MIN) v.push_back(static_cast<UINT32>(static_cast<INT32>(row.min - 1)));
      break;
    case ValueKind::Text:
      break;
  }
  return v;
}

bool OwnedBy(const char* name, const std::vector<std::string>& prefixes) {
  for (const std::string& p : prefixes)
    if (std::strncmp(name, p.c_str(), p.size()) == 0 && name[p.size()] == '.') return true;
  return false;
}

}  // namespace

// Every key a render stage reads, stored with a value its module may refuse,
// next to two effects that are on: the stage still processes, and a key of a
// module that is off (other than its switch) leaves the output exactly as
// without it. Only the module whose key it is may change or stop.
TEST(PlaybackChainsDll, NoRefusedStoredValueTakesOtherEffectsWithIt) {
  struct Stage {
    ApoClass cls;
    const char* name;
    UINT32 channels;
    std::vector<std::string> on;  // catalogue prefixes of the effects switched on
    std::vector<StoredKey> keys;
  };
  std::vector<StoredKey> endpoint = {{PKEY_RENDER_SPEAKERSHIFTER_ENABLE, 1}, {PKEY_RENDER_VRMSLIMITER_ENABLE, 1}};
  for (DWORD pid = kSpeakerShifterDistancePidFirst; pid <= kSpeakerShifterDistancePidLast; ++pid)
    endpoint.push_back({PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(pid), 30});
  std::vector<StoredKey> mode = {{PKEY_RENDER_EQ_ENABLE, 1}, {PKEY_RENDER_REVERB_ENABLE, 1}};
  for (DWORD b = 3; b <= 7; ++b) mode.push_back({{PKEY_RENDER_EQ_BANDS.fmtid, PKEY_RENDER_EQ_BANDS.pid + b}, 6});
  const Stage stages[] = {
      {ApoClass::PlaybackEFX, "PlaybackEFX", 8, {"speaker-shifter", "rms-limiter"}, endpoint},
      {ApoClass::PlaybackMFX, "PlaybackMFX", 2, {"parametric-eq", "reverb"}, mode},
      {ApoClass::PlaybackSFX, "PlaybackSFX", 2, {"hf-enhancer", "speech-clarity"},
       {{PKEY_RENDER_GLINTRA_ENABLE, 1}, {PKEY_RENDER_OSTREL_ENABLE, 1}}},
  };
  for (const Stage& st : stages) {
    SCOPED_TRACE(st.name);
    const nv_catalog::StageKeys* cat = nullptr;
    for (const nv_catalog::StageKeys& k : nv_catalog::kStages)
      if (std::strcmp(k.stage, st.name) == 0) cat = &k;
    ASSERT_NE(cat, nullptr);
    std::vector<float> x;
    const std::vector<float> clean = RunStored(st.cls, st.channels, st.keys, 40, &x);
    ASSERT_EQ(clean.size(), x.size());
    ASSERT_GT(ChangeDb(x, clean), -40.0) << "the effects act audibly";
    for (size_t r = 0; r < cat->count; ++r) {
      const nv_catalog::KeyRow& row = cat->rows[r];
      const bool own = OwnedBy(row.name, st.on);
      for (uint32_t i : {0u, row.count - 1}) {
        const PROPERTYKEY key = nv_catalog::RowKey(row, i);
        for (UINT32 value : HostileValues(row)) {
          SCOPED_TRACE(testing::Message() << row.name << " #" << i << " = " << value);
          std::vector<StoredKey> keys = st.keys;
          bool replaced = false;
          for (StoredKey& k : keys)
            if (IsEqualGUID(k.key.fmtid, key.fmtid) && k.key.pid == key.pid) k.value = value, replaced = true;
          if (!replaced) keys.push_back({key, value});
          const std::vector<float> y = RunStored(st.cls, st.channels, keys, 40);
          ASSERT_EQ(y.size(), x.size());
          for (float s : y) ASSERT_TRUE(std::isfinite(s));
          EXPECT_GT(ChangeDb(x, y), -40.0) << "the stage still processes";
          if (!own && row.kind != nv_catalog::ValueKind::Switch) EXPECT_EQ(y, clean);
        }
        if (row.count == 1) break;
      }
    }
  }
}
