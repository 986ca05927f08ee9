// Every module with an algorithm of its own refuses formats it cannot run.
#include <gtest/gtest.h>

#include "ModuleTestUtil.h"
#include "modules/ModuleFactories.h"

using namespace nvtest;

// Each bad format differs from the good one in a single respect, so a refusal can be traced to
// that property.
TEST(ModuleInit, RefusesFormatsThatAreNotFloat32WithEqualRatesAndCountsBeyondTheTables) {
  using Factory = HRESULT (*)(INVDSP**);
  const Factory factories[] = {CreateEQ15BandLib_Playback, CreateEQ15BandLib_ChannelEQ, CreateEQ15BandLib_Recording,
                               CreateKeyShifterLib,        CreateSylvethLib,            CreateVocalCancellationLib,
                               CreateSpeakerShifterLib,    CreateBassManagerLib,        CreateVocalDRCLib};
  for (Factory make : factories) {
    ModulePtr m;
    ASSERT_EQ(make(&m), S_OK);
    const WAVEFORMATEX good = FloatFormat(8, 48000);
    WAVEFORMATEX bits16 = good, pcm = good, rate = good;
    bits16.wBitsPerSample = 16;
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    // Used as the output format against a 48000 Hz input, so it tests unequal rates and not the
    // rate of 44100 itself.
    rate.nSamplesPerSec = 44100;
    WAVEFORMATEXTENSIBLE ext{};
    ext.Format = good;
    ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // 22 is the number of bytes that WAVEFORMATEXTENSIBLE adds after the 18 of WAVEFORMATEX.
    ext.Format.cbSize = 22;
    ext.SubFormat = NV_SUBTYPE_IEEE_FLOAT;
    WAVEFORMATEXTENSIBLE extPcm = ext;
    // With Data1 set to 1 the subtype means integer PCM, while the tag and the 32 bits still look
    // right. A module must therefore read the subtype.
    extPcm.SubFormat.Data1 = 1;
    EXPECT_EQ(m->Init(&bits16, &bits16, 480, 0), E_INVALIDARG);
    EXPECT_EQ(m->Init(&pcm, &pcm, 480, 0), E_INVALIDARG);
    EXPECT_EQ(m->Init(&good, &rate, 480, 0), E_INVALIDARG);
    EXPECT_EQ(m->Init(&extPcm.Format, &extPcm.Format, 480, 0), E_INVALIDARG);
    EXPECT_EQ(m->Init(&good, &good, 0, 0), E_INVALIDARG);
    EXPECT_EQ(m->Init(nullptr, &good, 480, 0), E_POINTER);
    // Nothing is designed for 0 Hz or beyond the engine's 384 kHz, and every
    // per-channel table has eight entries.
    const WAVEFORMATEX zeroRate = FloatFormat(8, 0), none = FloatFormat(0, 48000), sixteen = FloatFormat(16, 48000);
    // One above the highest rate, to pin the limit itself.
    const WAVEFORMATEX tooFast = FloatFormat(8, 384001);
    EXPECT_EQ(m->Init(&zeroRate, &zeroRate, 480, 0), E_INVALIDARG);
    EXPECT_EQ(m->Init(&tooFast, &tooFast, 480, 0), E_INVALIDARG);
    EXPECT_EQ(m->Init(&none, &none, 480, 0), E_INVALIDARG);
    EXPECT_EQ(m->Init(&sixteen, &sixteen, 480, 0), E_INVALIDARG);
    // Runs last on purpose: after all those refusals the same object must still accept a good
    // format, here float in its extensible form.
    EXPECT_EQ(m->Init(&ext.Format, &ext.Format, 480, 0), S_OK);
  }
}

TEST(ModuleInit, BassManagementRefusesRatesItsCrossoverCannotBeDesignedFor) {
  // The crossover reaches 1000 Hz, which must lie below a quarter of the rate.
  ModulePtr m;
  ASSERT_EQ(CreateBassManagerLib(&m), S_OK);
  // A quarter of 4000 is exactly 1000, which is not above the crossover's top, so the limit itself
  // is refused.
  for (UINT32 rate : {1u, 4000u}) {
    const WAVEFORMATEX f = FloatFormat(2, rate);
    EXPECT_EQ(m->Init(&f, &f, 480, 0), E_INVALIDARG) << rate;
  }
  // A quarter of 8000 is 2000, which leaves room for the 1000 Hz crossover.
  const WAVEFORMATEX f = FloatFormat(2, 8000);
  EXPECT_EQ(m->Init(&f, &f, 480, 0), S_OK);
}
