/*
 * Tests the three equalizers built by the CreateEQ15BandLib factories: playback, per-channel and
 * recording. A test locks a format with Init, sends a table of ten band records or gains, and then
 * measures a tone through Process to compare its level with the expected decibels. Where a level
 * is too coarse, as for cross-fades and repeated settings, two instances get the same audio and
 * their samples are compared exactly. Playback refuses a table sent before Init, and a changed
 * table takes effect through a cross-fade over the next block, so order and block count matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ModuleTestUtil.h"
#include "modules/EQ15BandLib.h"
#include "modules/ModuleFactories.h"
#include "modules/NVParamId.h"

using namespace nvtest;

namespace {

#pragma pack(push, 1)
// One band as SetParameter reads it: five packed four-byte fields, 20 bytes, whose order and size
// are part of the interface. `gain` is in whole decibels. For playback, `kind` selects 0 peaking,
// 1 low-pass, 2 high-pass, 3 notch, 4 low shelf or 5 high shelf; the recording equalizer ignores
// it.
struct BandRecord {
  UINT32 enable;
  UINT32 freq;
  INT32 gain;
  float q;
  UINT32 kind;
};
#pragma pack(pop)

// A full table that starts flat: all ten bands enabled as peaking filters at 0 dB, so a test only
// edits the records it cares about. It must hold nothing but the array, because the object is sent
// as raw bytes.
struct Bands {
  BandRecord r[10];
  Bands() {
    const UINT32 f[10] = {30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};
    for (int i = 0; i < 10; ++i) r[i] = BandRecord{1, f[i], 0, 1.4f, 0};
  }
};

// 200 is ten records of 20 bytes, and the playback equalizer refuses other sizes, so this number
// has to follow any change to BandRecord.
HRESULT SendBands(INVDSP* m, const Bands& b) { return m->SetParameter(NVParamId_EQ_Bands, 200, &b); }

// The first four fields describe the band and the rest the measurement: a tone at `probe` Hz must
// come out at `expectDb` within `tolDb`.
struct EqCase {
  UINT32 kind;
  UINT32 freq;
  INT32 gain;
  float q;
  double probe;
  double expectDb;
  double tolDb;
  DWORD rate;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// EqCase; otherwise a failing case is printed as raw bytes.
void PrintTo(const EqCase& c, std::ostream* os) {
  *os << "kind " << c.kind << ", " << c.freq << " Hz, " << c.gain << " dB, Q " << c.q << ", probe " << c.probe << " Hz at "
      << c.rate;
}

class PlaybackBandResponse : public ::testing::TestWithParam<EqCase> {};

}  // namespace

// One band set in band 5; the level of a tone at the probe frequency.
TEST_P(PlaybackBandResponse, LevelAtProbe) {
  const EqCase c = GetParam();
  ModulePtr m;
  ASSERT_EQ(CreateEQ15BandLib_Playback(&m), S_OK);
  ASSERT_EQ(InitModule(m.get(), 2, c.rate, 480), S_OK);
  Bands b;
  // The other nine bands stay at 0 dB peaking, so the measured level is the work of this band
  // alone.
  b.r[5] = BandRecord{1, c.freq, c.gain, c.q, c.kind};
  ASSERT_EQ(SendBands(m.get(), b), S_OK);
  const double db = GainDbAt(m.get(), 2, c.rate, c.probe);
  EXPECT_NEAR(db, c.expectDb, c.tolDb) << "kind " << c.kind << " f " << c.freq << " probe " << c.probe;
}

// The corner values follow from a first-order filter, which is at 1/√2 or -3.01 dB at its corner;
// with 6 dB of pass-band gain that gives 2.99 dB. The notch row sets a gain of 6 and still expects
// -20, because that kind does not use the gain.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PlaybackBandResponse,
    ::testing::Values(
        // peaking: the set gain at the centre, nothing far away
        EqCase{0, 1000, 12, 2.0f, 1000, 12.0, 0.3, 48000}, EqCase{0, 1000, -12, 2.0f, 1000, -12.0, 0.3, 48000},
        EqCase{0, 4000, 12, 2.0f, 100, 0.0, 0.2, 48000},
        // gain limited to 20 dB
        EqCase{0, 1000, 25, 2.0f, 1000, 20.0, 0.3, 48000},
        // first-order low-/high-pass: -3 dB at the corner, pass-band gain G
        EqCase{1, 1000, 0, 1.0f, 1000, -3.01, 0.2, 48000}, EqCase{1, 1000, 0, 1.0f, 50, 0.0, 0.1, 48000},
        EqCase{2, 1000, 6, 1.0f, 1000, 6.0 - 3.01, 0.2, 48000}, EqCase{2, 1000, 6, 1.0f, 15000, 6.0, 0.2, 48000},
        // notch: fixed -20 dB at its frequency
        EqCase{3, 1000, 6, 1.0f, 1000, -20.0, 0.5, 48000},
        // shelves: the gain on their side, unity on the other
        EqCase{4, 200, 12, 1.0f, 20, 12.0, 0.5, 48000}, EqCase{4, 200, 12, 1.0f, 8000, 0.0, 0.2, 48000},
        EqCase{5, 2000, -12, 1.0f, 18000, -12.0, 0.5, 48000}, EqCase{5, 2000, -12, 1.0f, 100, 0.0, 0.2, 48000},
        // a wide band at the top of the range at 44.1 kHz stays stable and keeps its centre gain
        EqCase{0, 16000, 6, 0.7f, 16000, 6.0, 0.5, 44100}, EqCase{0, 16000, 6, 0.7f, 100, 0.0, 0.5, 44100}));

// A gain of 0 dB makes a peaking band neutral but not a pass filter, so bands cannot be skipped on
// gain alone without looking at the kind.
TEST(PlaybackEQ, ZeroGainPeakingPassesAndZeroGainLowPassStillFilters) {
  ModulePtr m;
  ASSERT_EQ(CreateEQ15BandLib_Playback(&m), S_OK);
  ASSERT_EQ(InitModule(m.get(), 1, 48000, 480), S_OK);
  Bands b;
  ASSERT_EQ(SendBands(m.get(), b), S_OK);
  Planar x(1, 480);
  for (UINT32 i = 0; i < 480; ++i) x[0][i] = std::sin(0.37 * i) * 0.5f;
  std::vector<float> ref = x[0];
  ASSERT_EQ(m->Process(x.p(), x.p(), 480, 0, nullptr), S_OK);
  for (UINT32 i = 0; i < 480; ++i) ASSERT_NEAR(x[0][i], ref[i], 1e-7) << i;  // a cross-fade of equal signals

  // Kind 1 is a first-order low-pass, which loses about 20 dB per decade; 10 kHz is one decade
  // above the corner, so -15 dB leaves a margin.
  b.r[2] = BandRecord{1, 1000, 0, 1.0f, 1};
  ASSERT_EQ(SendBands(m.get(), b), S_OK);
  EXPECT_LT(GainDbAt(m.get(), 1, 48000, 10000), -15.0);
}

// Two instances run in step and only b receives the same table again. Outputs must be equal to the
// bit, so even a restart of the filter histories would be noticed.
TEST(PlaybackEQ, ResendingTheSameBandsDoesNotCrossFade) {
  ModulePtr a, b;
  ASSERT_EQ(CreateEQ15BandLib_Playback(&a), S_OK);
  ASSERT_EQ(CreateEQ15BandLib_Playback(&b), S_OK);
  ASSERT_EQ(InitModule(a.get(), 1, 48000, 480), S_OK);
  ASSERT_EQ(InitModule(b.get(), 1, 48000, 480), S_OK);
  Bands bands;
  bands.r[4] = BandRecord{1, 500, 9, 2.0f, 0};
  ASSERT_EQ(SendBands(a.get(), bands), S_OK);
  ASSERT_EQ(SendBands(b.get(), bands), S_OK);
  Planar xa(1, 480), xb(1, 480);
  for (int blk = 0; blk < 4; ++blk) {
    FillSine(xa[0].data(), 480, 700, 48000, 0.5, blk * 480);
    xb[0] = xa[0];
    // By the third block the filters are carrying signal history, which a needless restart or fade
    // would disturb.
    if (blk == 2) {
      ASSERT_EQ(SendBands(b.get(), bands), S_OK);
    }
    a->Process(xa.p(), xa.p(), 480, 0, nullptr);
    b->Process(xb.p(), xb.p(), 480, 0, nullptr);
    ASSERT_EQ(xa[0], xb[0]) << "block " << blk;
  }
}

// `ref` keeps the old bands and shows what the old filters would have produced. Both instances
// need identical settings and input up to the change, or the exact comparison of the first faded
// sample would fail.
TEST(PlaybackEQ, ChangeCrossFadesFromOldToNewOverOneBlock) {
  ModulePtr m, ref;
  ASSERT_EQ(CreateEQ15BandLib_Playback(&m), S_OK);
  ASSERT_EQ(CreateEQ15BandLib_Playback(&ref), S_OK);
  ASSERT_EQ(InitModule(m.get(), 1, 48000, 480), S_OK);
  ASSERT_EQ(InitModule(ref.get(), 1, 48000, 480), S_OK);
  Bands bands;
  bands.r[5] = BandRecord{1, 1000, 12, 2.0f, 0};
  ASSERT_EQ(SendBands(m.get(), bands), S_OK);
  ASSERT_EQ(SendBands(ref.get(), bands), S_OK);
  Planar x(1, 480), y(1, 480);
  for (int blk = 0; blk < 3; ++blk) {
    FillSine(x[0].data(), 480, 1000, 48000, 0.1, blk * 480);
    y[0] = x[0];
    m->Process(x.p(), x.p(), 480, 0, nullptr);
    ref->Process(y.p(), y.p(), 480, 0, nullptr);
  }
  // The gain turns from +12 to -12 dB in `m` only, and the next block carries the fade.
  bands.r[5].gain = -12;
  ASSERT_EQ(SendBands(m.get(), bands), S_OK);
  FillSine(x[0].data(), 480, 1000, 48000, 0.1, 3 * 480);
  y[0] = x[0];
  m->Process(x.p(), x.p(), 480, 0, nullptr);
  ref->Process(y.p(), y.p(), 480, 0, nullptr);
  EXPECT_EQ(x[0][0], y[0][0]);  // the block starts on the old filters' output
  // Two blocks later the new cut is in place.
  std::vector<float> tail;
  // Counting on from block 4 keeps the tone's phase continuous. The level is then taken from the
  // second half of the tail, after the new filters have settled.
  for (int blk = 4; blk < 100; ++blk) {
    FillSine(x[0].data(), 480, 1000, 48000, 0.1, blk * 480);
    m->Process(x.p(), x.p(), 480, 0, nullptr);
    tail.insert(tail.end(), x[0].begin(), x[0].end());
  }
  EXPECT_NEAR(Db(AmplitudeAt(tail, 1000, 48000, tail.size() / 2, tail.size()) / 0.1), -12.0, 0.3);
}

// The fourth argument of Process is a time in milliseconds, and a long enough jump between calls
// counts as a resume. With 10 ms blocks a gap of 110 ms reaches eleven block durations, while 90
// ms falls short and must not fade.
TEST(PlaybackEQ, ResumeFadesInFromDryAfterElevenBlockDurations) {
  // 480 frames at 48 kHz: 10 ms blocks, span 50 ms.
  struct Gap {
    UINT32 gapMs;
    bool fades;
  } gaps[] = {{110, true}, {90, false}};
  for (const Gap& g : gaps) {
    ModulePtr m;
    ASSERT_EQ(CreateEQ15BandLib_Playback(&m), S_OK);
    ASSERT_EQ(InitModule(m.get(), 2, 48000, 480), S_OK);
    Bands bands;
    bands.r[5] = BandRecord{1, 1000, 12, 1.0f, 0};
    ASSERT_EQ(SendBands(m.get(), bands), S_OK);
    Planar x(2, 480), dry(2, 480), s(2, 480);
    UINT32 t = 1000;
    // It also uses up the cross-fade that SendBands started, so the next call shows the resume
    // behaviour alone.
    m->Process(x.p(), x.p(), 480, t, s.p());  // first call after construction may count as a resume
    t += g.gapMs;
    // Starting at sample 100 avoids a zero crossing: the tone has a period of 48 samples, so the
    // phase is that of sample 4, 30 degrees, and the first value is about 0.25. From a zero
    // sample, dry and filtered output could not be told apart.
    for (UINT32 c = 0; c < 2; ++c) FillSine(x[c].data(), 480, 1000, 48000, 0.5, 100);
    // Process works in place, so the dry input must be saved first.
    dry.data = x.data;
    m->Process(x.p(), x.p(), 480, t, s.p());
    if (g.fades) {
      // The fade gives the filtered signal no weight on the first sample, which therefore equals
      // the input exactly; by the last one the boost is present.
      EXPECT_EQ(x[0][0], dry[0][0]);
      EXPECT_NE(x[0][479], dry[0][479]);
    } else {
      EXPECT_NE(x[0][0], dry[0][0]);
    }
  }
}

TEST(PlaybackEQ, OneFrameResumeAndNonFiniteInputStayFinite) {
  ModulePtr m;
  ASSERT_EQ(CreateEQ15BandLib_Playback(&m), S_OK);
  ASSERT_EQ(InitModule(m.get(), 1, 48000, 480), S_OK);
  Bands bands;
  bands.r[5] = BandRecord{1, 1000, 12, 1.0f, 0};
  ASSERT_EQ(SendBands(m.get(), bands), S_OK);
  Planar x(1, 480), s(1, 480);
  x[0][0] = 0.5f;
  // The shortest block a fade can meet: a ramp divided by the frame count minus one would divide
  // by zero here.
  ASSERT_EQ(m->Process(x.p(), x.p(), 1, 5000, s.p()), S_OK);  // a resume on a one-frame block
  EXPECT_TRUE(std::isfinite(x[0][0]));
  // One NaN sample: the block may carry it, the next ones do not.
  FillSine(x[0].data(), 480, 1000, 48000, 0.5, 0);
  // A recursive filter feeds its own output back, so a NaN left in the history would spoil every
  // later sample. Only the block after this one is checked.
  x[0][100] = NAN;
  m->Process(x.p(), x.p(), 480, 0, nullptr);
  FillSine(x[0].data(), 480, 1000, 48000, 0.5, 480);
  m->Process(x.p(), x.p(), 480, 0, nullptr);
  for (float v : x[0]) ASSERT_TRUE(std::isfinite(v));
}

TEST(PlaybackEQ, Refusals) {
  ModulePtr m;
  ASSERT_EQ(CreateEQ15BandLib_Playback(&m), S_OK);
  Bands b;
  EXPECT_EQ(SendBands(m.get(), b), E_UNEXPECTED);  // before Init
  EXPECT_EQ(InitModule(m.get(), 9, 48000, 480), E_INVALIDARG);
  ASSERT_EQ(InitModule(m.get(), 2, 48000, 480), S_OK);
  EXPECT_EQ(m->SetParameter(NVParamId_EQ_Bands, 200, nullptr), E_POINTER);
  EXPECT_EQ(m->SetParameter(NVParamId_EQ_Bands, 199, &b), E_INVALIDARG);
  // The id belongs to the per-channel equalizer and is refused here even with the size that one
  // accepts.
  EXPECT_EQ(m->SetParameter(NVParamId_ChannelEQ_Gains, 24, &b), E_INVALIDARG);
  // One bad value in one record is enough to refuse the table.
  b.r[3].q = NAN;
  EXPECT_EQ(SendBands(m.get(), b), E_INVALIDARG);
  const BYTE on = 1;
  EXPECT_EQ(m->SetParameter(NVParamId_PbEQ_LowShelfEnable, 1, &on), S_OK);
  // Playback takes this switch as a single byte, unlike the recording switches, which take four.
  // The refusal has to come before any read, as `on` is only one byte long.
  EXPECT_EQ(m->SetParameter(NVParamId_PbEQ_LowShelfEnable, 4, &on), E_INVALIDARG);
  const INT32 shelf[3] = {100, 30, 0};
  EXPECT_EQ(m->SetParameter(NVParamId_PbEQ_HighShelf, 12, shelf), S_OK);
  // A block longer than Init's maximum is refused and left untouched.
  Planar x(2, 960);
  x[0][0] = 0.25f;
  EXPECT_EQ(m->Process(x.p(), x.p(), 960, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(x[0][0], 0.25f);
}

TEST(ChannelEQ, RecordsMapToChannelsAndTheLowFrequencyChannelIsNeverFiltered) {
  ModulePtr m;
  ASSERT_EQ(CreateEQ15BandLib_ChannelEQ(&m), S_OK);
  ASSERT_EQ(InitModule(m.get(), 8, 48000, 480), S_OK);
  // Seven records of ten gains serve eight channels, because channel 3, the low-frequency one, has
  // no record.
  INT32 table[7][10] = {};
  for (auto& rec : table) rec[5] = 6;  // +6 dB at 1 kHz in every record
  table[3][5] = 12;                    // record 3 feeds channel 6
  // The table is 7 × 10 × 4 = 280 bytes, but the size parameter is a BYTE, so 280 - 256 = 24 is
  // what gets passed.
  ASSERT_EQ(m->SetParameter(NVParamId_ChannelEQ_Gains, 24, table), S_OK);  // size byte 280 mod 256
  // Channel 3 stays at 0 dB and the 12 dB of record 3 shows up on channel 6. The other records
  // share the same gain, so their order among themselves is not checked.
  const double expect[8] = {6, 6, 6, 0, 6, 6, 12, 6};
  // One run, every channel measured.
  const UINT32 block = 480, blocks = 100;
  Planar buf(8, block);
  std::vector<std::vector<float>> y(8);
  for (UINT32 b = 0; b < blocks; ++b) {
    for (UINT32 c = 0; c < 8; ++c) FillSine(buf[c].data(), block, 1000, 48000, 0.25, b * block);
    ASSERT_EQ(m->Process(buf.p(), buf.p(), block, 0, nullptr), S_OK);
    for (UINT32 c = 0; c < 8; ++c) y[c].insert(y[c].end(), buf[c].begin(), buf[c].end());
  }
  for (UINT32 c = 0; c < 8; ++c) {
    EXPECT_NEAR(Db(AmplitudeAt(y[c], 1000, 48000, y[c].size() / 2, y[c].size()) / 0.25), expect[c], 0.3) << "channel " << c;
  }
  EXPECT_EQ(m->SetParameter(NVParamId_EQ_Bands, 200, table), E_INVALIDARG);
}

namespace {

// The recording equalizer's numbers and switches are four bytes long, hence the fixed size.
HRESULT SetU32(INVDSP* m, BYTE id, UINT32 v) { return m->SetParameter(id, 4, &v); }

}  // namespace

TEST(RecordingEQ, PreGainActsOnlyWhileABandIsActive) {
  ModulePtr m;
  ASSERT_EQ(CreateEQ15BandLib_Recording(&m), S_OK);
  ASSERT_EQ(InitModule(m.get(), 1, 48000, 480), S_OK);
  ASSERT_EQ(SetU32(m.get(), NVParamId_RecEQ_PreGain, 6), S_OK);
  // No band table has been sent yet, so the stored 6 dB must not be heard.
  EXPECT_NEAR(GainDbAt(m.get(), 1, 48000, 300), 0.0, 0.05);
  Bands b;
  for (auto& r : b.r) r.enable = 0;
  // The band sits at 12 kHz, far from the 300 Hz probe, so the 6 dB measured there come from the
  // pre-gain and not from the band.
  b.r[9] = BandRecord{1, 12000, 6, 3.0f, 0};
  ASSERT_EQ(SendBands(m.get(), b), S_OK);
  EXPECT_NEAR(GainDbAt(m.get(), 1, 48000, 300), 6.0, 0.1);
  // A disabled record leaves its band inactive whatever it holds.
  b.r[9].enable = 0;
  // The record is centred on the probe with 12 dB; if its values were used despite the disabled
  // flag, the level would rise clearly above 0 dB.
  b.r[2] = BandRecord{0, 300, 12, 1.0f, 0};
  ASSERT_EQ(SendBands(m.get(), b), S_OK);
  EXPECT_NEAR(GainDbAt(m.get(), 1, 48000, 300), 0.0, 0.05);
}

TEST(RecordingEQ, FiltersAndBandsStayBelowTheNyquistFrequency) {
  // A 16 kHz stream: a 16 kHz low-pass would be silent and high bands unstable.
  ModulePtr m;
  ASSERT_EQ(CreateEQ15BandLib_Recording(&m), S_OK);
  ASSERT_EQ(InitModule(m.get(), 1, 16000, 480), S_OK);
  ASSERT_EQ(SetU32(m.get(), NVParamId_RecEQ_LPFFreq, 16000), S_OK);
  ASSERT_EQ(SetU32(m.get(), NVParamId_RecEQ_LPFEnable, 1), S_OK);
  ASSERT_EQ(SetU32(m.get(), NVParamId_RecEQ_PreGain, 1000), S_OK);  // limited to +20 dB
  Bands b;
  for (auto& r : b.r) r.enable = 0;
  // This band is enabled only because the pre-gain needs an active band; with its centre above the
  // 7200 Hz limit it adds nothing itself.
  b.r[9] = BandRecord{1, 16000, 1, 3.0f, 0};
  ASSERT_EQ(SendBands(m.get(), b), S_OK);
  EXPECT_NEAR(GainDbAt(m.get(), 1, 16000, 500), 20.0, 0.2);
  // The low-pass asked for at 16000 Hz is moved to 0.45 × 16000 = 7200 Hz, where it is 3 dB down
  // from the 20 dB the pre-gain is limited to.
  EXPECT_NEAR(GainDbAt(m.get(), 1, 16000, 7200), 20.0 - 3.0, 0.3);  // low-pass at 0.45·Fs, the band flat
}

TEST(RecordingEQ, BandsAtOrAboveTheDesignLimitStayFlatInsteadOfStacking) {
  // 0.45 of the rate is the limit: at 16 kHz the 8 and 16 kHz bands lie above it,
  // at 8 kHz also the 4 kHz band. Moved down to the limit they would add up there.
  struct Case {
    UINT32 rate;
    double probe;  // at the limit
    int flatFrom;  // first band left flat
  } cases[] = {{16000, 7200, 8}, {8000, 3600, 7}};
  for (const Case& c : cases) {
    ModulePtr m;
    ASSERT_EQ(CreateEQ15BandLib_Recording(&m), S_OK);
    ASSERT_EQ(InitModule(m.get(), 1, c.rate, 480), S_OK);
    Bands b;
    for (auto& r : b.r) r.enable = 0;
    // Every band above the limit gets 20 dB, so two of them moved to the same frequency would
    // reach 40 dB and three 60 dB, far from the 0 dB expected.
    for (int s = c.flatFrom; s < 10; ++s) b.r[s] = BandRecord{1, b.r[s].freq, 20, 3.0f, 0};
    ASSERT_EQ(SendBands(m.get(), b), S_OK);
    EXPECT_NEAR(GainDbAt(m.get(), 1, c.rate, c.probe), 0.0, 0.1) << c.rate;
    // The band below the limit still acts at its own frequency.
    const UINT32 below = b.r[c.flatFrom - 1].freq;
    // At 16 kHz this is the 4 kHz band and at 8 kHz the 2 kHz band. The bands above remain enabled
    // at 20 dB and must still not reach down to it.
    b.r[c.flatFrom - 1] = BandRecord{1, below, 12, 3.0f, 0};
    ASSERT_EQ(SendBands(m.get(), b), S_OK);
    EXPECT_NEAR(GainDbAt(m.get(), 1, c.rate, below), 12.0, 0.3) << c.rate;
  }
}

// The slopes are second order, steeper than playback's pass filters: at 30 Hz a 125 Hz high-pass
// loses about 40·log10(125/30) = 24.8 dB, within the tolerance of the last case.
TEST(RecordingEQ, LowAndHighPassCorners) {
  struct Case {
    BYTE enableId, freqId;
    UINT32 corner;
    double probe, expectDb, tol;
  } cases[] = {
      {NVParamId_RecEQ_LPFEnable, NVParamId_RecEQ_LPFFreq, 2000, 2000, -3.0, 0.2},
      {NVParamId_RecEQ_LPFEnable, NVParamId_RecEQ_LPFFreq, 2000, 200, 0.0, 0.1},
      {NVParamId_RecEQ_HPFEnable, NVParamId_RecEQ_HPFFreq, 125, 125, -3.0, 0.2},
      {NVParamId_RecEQ_HPFEnable, NVParamId_RecEQ_HPFFreq, 125, 30, -24.6, 1.0},
  };
  for (const Case& c : cases) {
    ModulePtr m;
    ASSERT_EQ(CreateEQ15BandLib_Recording(&m), S_OK);
    ASSERT_EQ(InitModule(m.get(), 1, 48000, 480), S_OK);
    ASSERT_EQ(SetU32(m.get(), c.freqId, c.corner), S_OK);
    const BYTE one = 1;
    // The recording switches want four bytes, so a one-byte value is refused and the filter stays
    // off until the call below.
    EXPECT_EQ(m->SetParameter(c.enableId, 1, &one), E_INVALIDARG);
    ASSERT_EQ(SetU32(m.get(), c.enableId, 1), S_OK);  // first byte 1
    EXPECT_NEAR(GainDbAt(m.get(), 1, 48000, c.probe), c.expectDb, c.tol) << c.corner << " at " << c.probe;
  }
}

// A gain inside the range is met as set, while a cut of 30 dB stops at 20.
TEST(RecordingEQ, BandGainAtItsFrequencyIsLimitedToTwentyDecibels) {
  struct Case {
    INT32 gain;
    double expectDb;
  } cases[] = {{9, 9.0}, {-30, -20.0}};
  for (const Case& c : cases) {
    ModulePtr m;
    ASSERT_EQ(CreateEQ15BandLib_Recording(&m), S_OK);
    ASSERT_EQ(InitModule(m.get(), 2, 48000, 480), S_OK);
    Bands b;
    for (auto& r : b.r) r.enable = 0;
    b.r[5] = BandRecord{1, 1000, c.gain, 2.0f, 7 /* kind is not read */};
    ASSERT_EQ(SendBands(m.get(), b), S_OK);
    EXPECT_NEAR(GainDbAt(m.get(), 2, 48000, 1000, 1), c.expectDb, 0.3) << c.gain;
  }
}

TEST(PlaybackEQ, BandsAboveTheNyquistFrequencyStayStable) {
  // At 32 kHz a 20 kHz band lies beyond half the rate; every kind stays finite.
  for (UINT32 kind = 0; kind <= 5; ++kind) {
    ModulePtr m;
    ASSERT_EQ(CreateEQ15BandLib_Playback(&m), S_OK);
    ASSERT_EQ(InitModule(m.get(), 1, 32000, 480), S_OK);
    Bands b;
    b.r[9] = BandRecord{1, 20000, 12, 0.5f, kind};
    ASSERT_EQ(SendBands(m.get(), b), S_OK);
    // 67 blocks of 480 are about one second at 32 kHz, long enough for an unstable filter to grow
    // well past the bound.
    std::vector<float> y = RunTone(m.get(), 1, 32000, 1000, 0.25, 480, 67);
    double peak = 0;
    for (float v : y) peak = std::max(peak, std::fabs(static_cast<double>(v)));
    EXPECT_TRUE(std::isfinite(peak)) << kind;
    // Even the full 12 dB boost, a factor of about 4, takes the 0.25 tone only to about 1.0; the
    // bound leaves room for start-up transients.
    EXPECT_LT(peak, 4.0) << kind;
  }
}
