// Capture endpoint and mode chains with recording modules in every slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chains/CaptureKeys.h"
#include "chains/IAPOCommon.h"
#include "chains/RecordingEFXLib.h"
#include "chains/RecordingMFXLib.h"
#include "FakeCaptureModule.h"
#include "FakeModuleFactories.h"
#include "ToneMeasure.h"
#include "modules/NVParamId.h"

using namespace captest;

namespace {

#if defined(_WIN32)
const IID kIIDSessionEvents = __uuidof(IAudioSessionEvents);  // no import library holds it
#else
const IID kIIDSessionEvents = IID_IAudioSessionEvents;
#endif

using MFX = CRecordingMFXLib;
using EFX = CRecordingEFXLib;

// Installs recording modules for the named factories for the life of the object.
class Modules {
 public:
  explicit Modules(std::vector<std::string> names) {
    for (const auto& n : names) m_byName[n] = nullptr;
    InstallFactoryHook([this](const std::string& name, INVDSP** out) -> bool {
      auto it = m_byName.find(name);
      if (it == m_byName.end()) return false;
      auto* m = new RecordingModule(name, &journal);
      m->AddRef();  // one for the test, one for the chain
      if (it->second) it->second->Release();
      it->second = m;
      *out = m;
      return true;
    });
  }
  ~Modules() {
    RemoveFactoryHook();
    for (auto& [n, m] : m_byName) {
      if (m) m->Release();
    }
  }
  RecordingModule& operator[](const std::string& name) { return *m_byName.at(name); }
  Journal journal;

 private:
  std::map<std::string, RecordingModule*> m_byName;
};

const std::vector<std::string> kMfxFactories = {"ENCLib",        "VocalDRCLib", "BeamFormingLib", "AIEffectLib",
                                                "RVCLib",        "VoclaEffectLib", "SylvethLib",  "ReverbLib"};
const std::vector<std::string> kEfxFactories = {"EQ15BandLib_Recording", "SWGCLib"};

template <class Chain>
struct ChainHolder {
  Chain* chain = nullptr;
  ChainHolder() : chain(new Chain()) { chain->AddRef(); }
  ~ChainHolder() {
    if (chain) chain->Release();
  }
  Chain* operator->() { return chain; }
};

// Runs one block of `frames` frames through the chain: input channel c holds (c + 1) * 0.1 * (i + 1).
template <class Chain>
std::vector<float> RunBlock(Chain* chain, UINT32 inCh, UINT32 outCh, UINT32 frames, HRESULT* result,
                            std::vector<float>* input = nullptr) {
  std::vector<float> in(frames * inCh), out(frames * outCh, -7.0f);
  for (UINT32 i = 0; i < frames; ++i) {
    for (UINT32 c = 0; c < inCh; ++c) in[i * inCh + c] = 0.1f * (c + 1) * (i + 1) / frames;
  }
  *result = chain->Process(in.data(), out.data(), frames);
  if (input) *input = in;
  return out;
}

[[maybe_unused]] HRESULT Change(IAPOCommon* chain, FakeStore& fx, const PROPERTYKEY& key, DWORD v) {
  fx.Set(key, v);
  return chain->PropertyValueChanged(&key, &fx);
}

}  // namespace

// ---------------------------------------------------------------------------
// Capture endpoint chain
// ---------------------------------------------------------------------------

class EfxChain : public ::testing::Test {
 protected:
  Modules mods{kEfxFactories};
  FakeStore endpoint, fx;
  ChainHolder<EFX> chain;
  void SetUp() override { ASSERT_EQ(chain->Init(&endpoint, &fx), S_OK); }
  HRESULT Lock(WORD inCh, WORD outCh, UINT32 frames = 480, IUnknown* store = nullptr) {
    WAVEFORMATEX in = Float32(inCh, 48000), out = Float32(outCh, 48000);
    return chain->ValidateFormat(&in, &out, frames, store ? store : &fx);
  }
};

TEST_F(EfxChain, EveryKeyAtLockReachesItsModuleInOrder) {
  fx.Set(PKEY_CAPTURE_MICEQ_ENABLE, 1);
  fx.Set(PKEY_CAPTURE_MICEQ_LPF_ENABLE, 1);
  fx.Set(PKEY_CAPTURE_MICEQ_LPF_FREQ, 8000);
  fx.Set(PKEY_CAPTURE_MICEQ_HPF_ENABLE, 0);
  fx.Set(PKEY_CAPTURE_MICEQ_HPF_FREQ, 120);
  fx.Set(PKEY_CAPTURE_MICEQ_PREGAIN, static_cast<DWORD>(-3));
  for (DWORD b = 0; b < kMicEQBandCount; ++b) {
    if (b != 4) fx.Set({PKEY_CAPTURE_MICEQ_BANDS.fmtid, PKEY_CAPTURE_MICEQ_BANDS.pid + b}, b);  // band 4 missing
  }
  fx.Set(PKEY_CAPTURE_ANTICLIP_ENABLE, 1);
  fx.Set(PKEY_CAPTURE_ANTICLIP_DECAYRATE, 95);
  fx.Set(PKEY_CAPTURE_ANTICLIP_MAXGAIN, 12);
  ASSERT_EQ(Lock(1, 2), S_OK);

  auto& eq = mods["EQ15BandLib_Recording"];
  ASSERT_EQ(eq.params.size(), 6u);
  const BYTE order[] = {NVParamId_EQ_Bands, NVParamId_RecEQ_PreGain,   NVParamId_RecEQ_LPFEnable,
                        NVParamId_RecEQ_LPFFreq, NVParamId_RecEQ_HPFEnable, NVParamId_RecEQ_HPFFreq};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(eq.params[i].id, order[i]) << i;
  EXPECT_EQ(eq.params[1].AsU32(), static_cast<DWORD>(-3));
  EXPECT_EQ(eq.params[3].AsU32(), 8000u);
  EXPECT_EQ(eq.params[5].AsU32(), 120u);

  // Ten 20-byte records: enable 1, the band's frequency, the stored gain (0 when missing), Q 1.4, kind 0.
  const auto& bands = eq.params[0].value;
  ASSERT_EQ(bands.size(), 200u);
  const UINT32 hz[] = {30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};
  for (UINT32 b = 0; b < 10; ++b) {
    const BYTE* r = bands.data() + 20 * b;
    UINT32 f;
    INT32 g;
    float q;
    std::memcpy(&f, r + 4, 4);
    std::memcpy(&g, r + 8, 4);
    std::memcpy(&q, r + 12, 4);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(f, hz[b]);
    EXPECT_EQ(g, b == 4 ? 0 : static_cast<INT32>(b));
    EXPECT_FLOAT_EQ(q, 1.4f);
  }

  auto& agc = mods["SWGCLib"];
  ASSERT_EQ(agc.params.size(), 2u);
  EXPECT_EQ(agc.params[0].id, NVParamId_SWGC_DecayRate);
  EXPECT_EQ(agc.params[0].AsU32(), 95u);
  EXPECT_EQ(agc.params[1].id, NVParamId_SWGC_MaxGain);
  EXPECT_EQ(agc.params[1].AsU32(), 12u);

  // Both modules run on the input side's single channel; the chain widens to stereo itself.
  for (auto* m : {&eq, &agc}) {
    ASSERT_EQ(m->inits.size(), 1u);
    EXPECT_EQ(m->inits[0].in.nChannels, 1);
    EXPECT_EQ(m->inits[0].out.nChannels, 1);
    EXPECT_EQ(m->inits[0].in.nSamplesPerSec, 48000u);
    EXPECT_EQ(m->inits[0].in.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(m->inits[0].maxFrames, 480u);
    EXPECT_EQ(m->inits[0].option, 0u);
  }

  HRESULT hr;
  std::vector<float> in;
  auto out = RunBlock(chain.chain, 1, 2, 480, &hr, &in);
  EXPECT_EQ(hr, S_OK);
  ASSERT_EQ(mods.journal.events.back(), "SWGCLib:Process");
  EXPECT_EQ(mods.journal.events[mods.journal.events.size() - 2], "EQ15BandLib_Recording:Process");
  for (UINT32 i = 0; i < 480; ++i) {
    EXPECT_FLOAT_EQ(out[2 * i], in[i] * 4.0f);  // both gains of 2
    EXPECT_FLOAT_EQ(out[2 * i + 1], out[2 * i]);
  }
}

TEST_F(EfxChain, LiveChangesSendTheirKeyAndSwitchWords) {
  ASSERT_EQ(Lock(2, 2), S_OK);
  auto& eq = mods["EQ15BandLib_Recording"];
  auto& agc = mods["SWGCLib"];
  eq.Reset();
  agc.Reset();
  struct Case {
    PROPERTYKEY key;
    RecordingModule* mod;
    BYTE id;
  } cases[] = {
      {PKEY_CAPTURE_MICEQ_LPF_ENABLE, &eq, NVParamId_RecEQ_LPFEnable},
      {PKEY_CAPTURE_MICEQ_LPF_FREQ, &eq, NVParamId_RecEQ_LPFFreq},
      {PKEY_CAPTURE_MICEQ_HPF_ENABLE, &eq, NVParamId_RecEQ_HPFEnable},
      {PKEY_CAPTURE_MICEQ_HPF_FREQ, &eq, NVParamId_RecEQ_HPFFreq},
      {PKEY_CAPTURE_MICEQ_PREGAIN, &eq, NVParamId_RecEQ_PreGain},
      {PKEY_CAPTURE_ANTICLIP_DECAYRATE, &agc, NVParamId_SWGC_DecayRate},
      {PKEY_CAPTURE_ANTICLIP_MAXGAIN, &agc, NVParamId_SWGC_MaxGain},
  };
  DWORD value = 100;
  for (auto& c : cases) {
    fx.Set(c.key, ++value);
    EXPECT_EQ(chain->PropertyValueChanged(&c.key, &fx), S_OK);
    ASSERT_FALSE(c.mod->params.empty());
    EXPECT_EQ(c.mod->params.back().id, c.id);
    EXPECT_EQ(c.mod->params.back().AsU32(), value);
  }
  // Any band key re-sends all ten bands as stored.
  PROPERTYKEY band9 = {PKEY_CAPTURE_MICEQ_BANDS.fmtid, 9};
  fx.Set(band9, 5);
  EXPECT_EQ(chain->PropertyValueChanged(&band9, &fx), S_OK);
  ASSERT_EQ(eq.params.back().id, NVParamId_EQ_Bands);
  INT32 g;
  std::memcpy(&g, eq.params.back().value.data() + 20 * 3 + 8, 4);
  EXPECT_EQ(g, 5);

  // Enable words: on runs the module; off after on runs nothing (S_FALSE: the APO passes through).
  HRESULT hr;
  fx.Set(PKEY_CAPTURE_ANTICLIP_ENABLE, 1);
  chain->PropertyValueChanged(&PKEY_CAPTURE_ANTICLIP_ENABLE, &fx);
  RunBlock(chain.chain, 2, 2, 64, &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(agc.processCalls, 1);
  EXPECT_EQ(eq.processCalls, 0);
  fx.Set(PKEY_CAPTURE_ANTICLIP_ENABLE, 0);
  chain->PropertyValueChanged(&PKEY_CAPTURE_ANTICLIP_ENABLE, &fx);
  RunBlock(chain.chain, 2, 2, 64, &hr);
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(agc.processCalls, 1);
}

TEST_F(EfxChain, NothingOnLeavesTheOutputUntouched) {
  ASSERT_EQ(Lock(2, 2), S_OK);
  HRESULT hr;
  auto out = RunBlock(chain.chain, 2, 2, 32, &hr);
  EXPECT_EQ(hr, S_FALSE);
  for (float v : out) EXPECT_EQ(v, -7.0f);
}

TEST_F(EfxChain, LockNeverFailsOnStoreOrRefusedSettings) {
  fx.Set(PKEY_CAPTURE_ANTICLIP_MAXGAIN, 99);
  auto& agc = mods["SWGCLib"];
  agc.setResult = E_INVALIDARG;
  EXPECT_EQ(Lock(1, 1), S_OK);
  NotAStore notAStore;
  WAVEFORMATEX f = Float32(1, 48000);
  EXPECT_EQ(chain->ValidateFormat(&f, &f, 480, &notAStore), S_OK);
  EXPECT_EQ(chain->ValidateFormat(&f, &f, 480, nullptr), S_OK);
  EXPECT_EQ(chain->ValidateFormat(nullptr, &f, 480, &fx), E_INVALIDARG);
  EXPECT_EQ(fx.Refs(), 1u);  // every store interface taken was released
}

TEST_F(EfxChain, AntiClippingAtLowGainStillDeliversItsOutput) {
  fx.Set(PKEY_CAPTURE_ANTICLIP_ENABLE, 1);
  ASSERT_EQ(Lock(1, 1), S_OK);
  auto& agc = mods["SWGCLib"];
  agc.gain = 0.25f;
  agc.processResult = static_cast<HRESULT>(0x80008631u);
  HRESULT hr;
  std::vector<float> in;
  auto out = RunBlock(chain.chain, 1, 1, 100, &hr, &in);
  EXPECT_EQ(hr, S_OK);
  for (UINT32 i = 0; i < 100; ++i) EXPECT_FLOAT_EQ(out[i], in[i] * 0.25f);
}

// ---------------------------------------------------------------------------
// Capture mode chain
// ---------------------------------------------------------------------------

class MfxChain : public ::testing::Test {
 protected:
  Modules mods{kMfxFactories};
  FakeStore endpoint, fx;
  ChainHolder<MFX> chain;
  void SetUp() override { ASSERT_EQ(chain->Init(&endpoint, &fx), S_OK); }
  HRESULT Lock(WORD inCh, WORD outCh, UINT32 frames = 480, DWORD rate = 48000) {
    WAVEFORMATEX in = Float32(inCh, rate), out = Float32(outCh, rate);
    return chain->ValidateFormat(&in, &out, frames, &fx);
  }
  HRESULT Change(const PROPERTYKEY& key, DWORD v) {
    fx.Set(key, v);
    return chain->PropertyValueChanged(&key, &fx);
  }
  RecordingModule& bf() { return mods["BeamFormingLib"]; }
  // The last microphone-array mode byte sent.
  int LastMode() {
    auto p = bf().Params(NVParamId_BeamForming_Mode);
    return p.empty() ? -1 : p.back().value.at(0);
  }
};

struct KeyCase {
  const char* name;
  PROPERTYKEY key;
  DWORD value;
  const char* module;
  BYTE id;
  int size;        // 0: nothing is sent
  double expected;  // value as the module gets it (u32, byte or float)
};

const KeyCase kMfxKeyCases[] = {
    {"nr level clamped up", PKEY_CAPTURE_NR_LEVEL, 3, "BeamFormingLib", NVParamId_BeamForming_NRLevel, 1, 6},
    {"nr level clamped down", PKEY_CAPTURE_NR_LEVEL, 41, "BeamFormingLib", NVParamId_BeamForming_NRLevel, 1, 40},
    {"aec level signed", PKEY_CAPTURE_AEC_LEVEL, static_cast<DWORD>(-12), "BeamFormingLib",
     NVParamId_BeamForming_AECLevel, 4, -12.0},
    {"aec tail", PKEY_CAPTURE_AEC_TAIL, 64, "BeamFormingLib", NVParamId_BeamForming_AECTailLength, 4, 64},
    {"array level", PKEY_CAPTURE_MICARRAY_LEVEL, 7, "BeamFormingLib", NVParamId_BeamForming_ArrayLevel, 4, 7.0},
    {"mic distance", PKEY_CAPTURE_MICARRAY_MICDISTANCE, 50, "BeamFormingLib", NVParamId_BeamForming_MicDistance, 4,
     50.0},
    {"beam width", PKEY_CAPTURE_MICARRAY_BEAMWIDTH, static_cast<DWORD>(-30), "BeamFormingLib",
     NVParamId_BeamForming_BeamWidth, 4, -30.0},
    {"drc threshold", PKEY_CAPTURE_VOCALDRC_PEAKLEVELTHRESHOLD, 20, "VocalDRCLib",
     NVParamId_VocalDRC_PeakLevelThreshold, 4, 20},
    {"drc ratio", PKEY_CAPTURE_VOCALDRC_COMPRESSORRATIO, 5, "VocalDRCLib", NVParamId_VocalDRC_CompressorRatio, 4, 5},
    {"drc knee", PKEY_CAPTURE_VOCALDRC_SOFTKNEEWIDTH, 3, "VocalDRCLib", NVParamId_VocalDRC_SoftKneeWidth, 4, 3},
    {"drc attack", PKEY_CAPTURE_VOCALDRC_COMPRESSORATTACKTIME, 4, "VocalDRCLib",
     NVParamId_VocalDRC_CompressorAttackTime, 4, 4},
    {"drc release", PKEY_CAPTURE_VOCALDRC_COMPRESSORRELEASETIME, 200, "VocalDRCLib",
     NVParamId_VocalDRC_CompressorReleaseTime, 4, 200},
    {"drc makeup", PKEY_CAPTURE_VOCALDRC_MAKEUPGAIN, 6, "VocalDRCLib", NVParamId_VocalDRC_MakeUpGain, 4, 6},
    {"gate threshold", PKEY_CAPTURE_VOCALDRC_NOISEGATETH, 45, "VocalDRCLib", NVParamId_VocalDRC_NoiseGateTH, 4, 45},
    {"gate gain", PKEY_CAPTURE_VOCALDRC_TARGETNOISEGATEDGAIN, 12, "VocalDRCLib",
     NVParamId_VocalDRC_TargetNoiseGatedGain, 4, 12},
    {"gate attack", PKEY_CAPTURE_VOCALDRC_NOISEGATEATTACKTIME, 60, "VocalDRCLib",
     NVParamId_VocalDRC_NoiseGateAttackTime, 4, 60},
    {"gate release", PKEY_CAPTURE_VOCALDRC_NOISEGATERELEASETIME, 70, "VocalDRCLib",
     NVParamId_VocalDRC_NoiseGateReleaseTime, 4, 70},
    {"ai nr level", PKEY_CAPTURE_AI_NR_LEVEL, 9, "AIEffectLib", NVParamId_AI_NRLevel, 4, 9},
    {"rvc target", PKEY_CAPTURE_AI_SYLVETH_TARGET_INDEX, 3, "RVCLib", NVParamId_AI_Sylveth_TargetIndex, 4, 3},
    {"rvc pitch", PKEY_CAPTURE_AI_SYLVETH_PITCH, 25, "RVCLib", NVParamId_AI_Sylveth_Pitch, 4, 25},
    {"rvc debug", PKEY_CAPTURE_AI_SYLVETH_DEBUGMODE, 1, "RVCLib", NVParamId_AI_Sylveth_DebugMode, 4, 1},
    {"rvc enable", PKEY_CAPTURE_AI_SYLVETH_ENABLE, 1, "RVCLib", NVParamId_AI_Sylveth_Enable, 4, 1},
    {"preset 2 is module preset 3", PKEY_CAPTURE_SYLVETH_PRESET, 2, "SylvethLib", NVParamId_Sylveth_Preset, 1, 3},
    {"preset 4 is ignored", PKEY_CAPTURE_SYLVETH_PRESET, 4, "SylvethLib", NVParamId_Sylveth_Preset, 0, 0},
    {"echo level", PKEY_CAPTURE_MICECHO_LEVEL, static_cast<DWORD>(-6), "ReverbLib", NVParamId_Reverb_Level, 4,
     static_cast<double>(static_cast<DWORD>(-6))},
    {"vocal effect level", PKEY_CAPTURE_VOCALEFFECT_LEVEL, 0x1234, "VoclaEffectLib", NVParamId_VoclaEffect_Level, 1,
     0x34},
};

// Only ValidateFormat reads these AI and voice-conversion keys.
const KeyCase kMfxLockOnlyCases[] = {
    {"ai p75 unsigned", PKEY_CAPTURE_AI_PARAM75, 0xFFFFFFF0u, "AIEffectLib", NVParamId_AI_Param75, 4,
     static_cast<double>(static_cast<float>(0xFFFFFFF0u))},
    {"ai p76", PKEY_CAPTURE_AI_PARAM76, 2, "AIEffectLib", NVParamId_AI_Param76, 4, 2.0},
    {"ai p77", PKEY_CAPTURE_AI_PARAM77, 3, "AIEffectLib", NVParamId_AI_Param77, 4, 3},
    {"ai p80", PKEY_CAPTURE_AI_PARAM80, 4, "AIEffectLib", NVParamId_AI_Param80, 4, 4.0},
    {"ai delay", PKEY_CAPTURE_AI_AEC_DELAY, 120, "AIEffectLib", NVParamId_AI_AECDelay, 4, 120.0},
    {"ai p82", PKEY_CAPTURE_AI_PARAM82, 5, "AIEffectLib", NVParamId_AI_Param82, 4, 5},
    {"rvc inference", PKEY_CAPTURE_AI_SYLVETH_INFMODE, 2, "RVCLib", NVParamId_AI_Sylveth_InfMode, 4, 2},
};

void ExpectSent(RecordingModule& m, const KeyCase& c) {
  auto sent = m.Params(c.id);
  if (c.size == 0) {
    EXPECT_TRUE(sent.empty()) << c.name;
    return;
  }
  ASSERT_EQ(sent.size(), 1u) << c.name;
  ASSERT_EQ(sent[0].value.size(), static_cast<size_t>(c.size)) << c.name;
  const bool isFloat = c.id == NVParamId_BeamForming_AECLevel || c.id == NVParamId_BeamForming_ArrayLevel ||
                       c.id == NVParamId_BeamForming_MicDistance || c.id == NVParamId_BeamForming_BeamWidth ||
                       c.id == NVParamId_AI_Param75 || c.id == NVParamId_AI_Param76 || c.id == NVParamId_AI_Param80 ||
                       c.id == NVParamId_AI_AECDelay;
  if (c.size == 1) {
    EXPECT_EQ(sent[0].value[0], static_cast<BYTE>(c.expected)) << c.name;
  } else if (isFloat) {
    EXPECT_FLOAT_EQ(sent[0].AsF32(), static_cast<float>(c.expected)) << c.name;
  } else {
    EXPECT_EQ(sent[0].AsU32(), static_cast<DWORD>(c.expected)) << c.name;
  }
}

TEST_F(MfxChain, EveryParameterKeyAtLock) {
  auto run = [&](const KeyCase& c) {
    fx.Clear();
    fx.Set(c.key, c.value);
    for (const auto& n : kMfxFactories) mods[n].Reset();
    ASSERT_EQ(Lock(1, 1), S_OK) << c.name;
    ExpectSent(mods[c.module], c);
  };
  for (const auto& c : kMfxKeyCases) run(c);
  for (const auto& c : kMfxLockOnlyCases) run(c);
}

TEST_F(MfxChain, EveryParameterKeyLive) {
  ASSERT_EQ(Lock(1, 1), S_OK);
  for (const auto& c : kMfxKeyCases) {
    for (const auto& n : kMfxFactories) mods[n].Reset();
    EXPECT_EQ(Change(c.key, c.value), S_OK) << c.name;
    ExpectSent(mods[c.module], c);
  }
  // Keys ValidateFormat alone reads change nothing live.
  for (const auto& c : kMfxLockOnlyCases) {
    mods[c.module].Reset();
    Change(c.key, c.value);
    EXPECT_TRUE(mods[c.module].Params(c.id).empty()) << c.name;
  }
}

TEST_F(MfxChain, LockOrderFormatsAndOptions) {
  fx.Set(PKEY_CAPTURE_AEC_ENABLE, 5);
  fx.Set(PKEY_CAPTURE_VOCALEFFECT_LEVEL, 40);
  ASSERT_EQ(Lock(1, 2, 256, 16000), S_OK);
  // Vocal effect: Init on the input side before its level; beamforming gets the raw enable value as option.
  const auto& ev = mods.journal.events;
  auto pos = [&](const std::string& e) { return std::find(ev.begin(), ev.end(), e) - ev.begin(); };
  EXPECT_LT(pos("VoclaEffectLib:Init"), pos("VoclaEffectLib:Set:" + std::to_string(NVParamId_VoclaEffect_Level)));
  EXPECT_LT(pos("ENCLib:Init"), pos("VoclaEffectLib:Init"));
  EXPECT_LT(pos("SylvethLib:Init"), pos("ReverbLib:Init"));
  EXPECT_LT(pos("ReverbLib:Init"), pos("BeamFormingLib:Init"));
  EXPECT_LT(pos("BeamFormingLib:Init"), pos("VocalDRCLib:Init"));
  EXPECT_LT(pos("VocalDRCLib:Init"), pos("AIEffectLib:Init"));
  EXPECT_LT(pos("AIEffectLib:Init"), pos("RVCLib:Init"));

  struct Fmt {
    const char* module;
    WORD in, out;
  } fmts[] = {{"ENCLib", 1, 1},         {"VoclaEffectLib", 1, 1}, {"SylvethLib", 1, 1}, {"ReverbLib", 1, 1},
              {"BeamFormingLib", 1, 2}, {"VocalDRCLib", 1, 1},    {"AIEffectLib", 1, 2}, {"RVCLib", 1, 2}};
  for (const auto& f : fmts) {
    auto& m = mods[f.module];
    ASSERT_EQ(m.inits.size(), 1u) << f.module;
    EXPECT_EQ(m.inits[0].in.nChannels, f.in) << f.module;
    EXPECT_EQ(m.inits[0].out.nChannels, f.out) << f.module;
    EXPECT_EQ(m.inits[0].in.nSamplesPerSec, 16000u) << f.module;
    EXPECT_EQ(m.inits[0].in.nBlockAlign, 4 * f.in) << f.module;
    EXPECT_EQ(m.inits[0].maxFrames, 256u) << f.module;
    EXPECT_EQ(m.inits[0].option, std::string(f.module) == "BeamFormingLib" ? 5u : 0u) << f.module;
  }
  // The microphone echo gets its room preset {family 2, preset 27} after a good Init.
  auto preset = mods["ReverbLib"].Params(NVParamId_Reverb_Preset);
  ASSERT_EQ(preset.size(), 1u);
  EXPECT_EQ(preset[0].value, (std::vector<BYTE>{2, 27}));
}

TEST_F(MfxChain, StoredPresetAndEchoLevelArriveWhetherOrNotTheEffectIsOn) {
  fx.Set(PKEY_CAPTURE_SYLVETH_ENABLE, 0);
  fx.Set(PKEY_CAPTURE_SYLVETH_PRESET, 1);
  fx.Set(PKEY_CAPTURE_MICECHO_ENABLE, 0);
  fx.Set(PKEY_CAPTURE_MICECHO_LEVEL, 8);
  ASSERT_EQ(Lock(1, 1), S_OK);
  EXPECT_EQ(mods["SylvethLib"].Params(NVParamId_Sylveth_Preset).size(), 1u);
  EXPECT_EQ(mods["ReverbLib"].Params(NVParamId_Reverb_Level).size(), 1u);
  // A live switch-on sends them again (after Init the module would play its default otherwise).
  EXPECT_EQ(Change(PKEY_CAPTURE_SYLVETH_ENABLE, 1), S_OK);
  EXPECT_EQ(Change(PKEY_CAPTURE_MICECHO_ENABLE, 1), S_OK);
  auto p = mods["SylvethLib"].Params(NVParamId_Sylveth_Preset);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].value[0], 2);
  ASSERT_EQ(mods["ReverbLib"].Params(NVParamId_Reverb_Level).size(), 2u);
  // Switching off sends nothing.
  Change(PKEY_CAPTURE_SYLVETH_ENABLE, 0);
  EXPECT_EQ(mods["SylvethLib"].Params(NVParamId_Sylveth_Preset).size(), 2u);
}

TEST_F(MfxChain, VocalDRCPairRule) {
  fx.Set(PKEY_CAPTURE_VOCALDRC_ENABLECOMPRESSOR, 0);
  fx.Set(PKEY_CAPTURE_VOCALDRC_ENABLENOISEGATE, 1);
  ASSERT_EQ(Lock(1, 1), S_OK);
  auto& drc = mods["VocalDRCLib"];
  EXPECT_EQ(drc.Params(NVParamId_VocalDRC_EnableCompressor).size(), 1u);
  EXPECT_EQ(drc.Params(NVParamId_VocalDRC_EnableNoiseGate).size(), 1u);
  HRESULT hr;
  RunBlock(chain.chain, 1, 1, 32, &hr);
  EXPECT_EQ(drc.processCalls, 1);
  // Both off: the word goes straight to off, both ids are sent again.
  EXPECT_EQ(Change(PKEY_CAPTURE_VOCALDRC_ENABLENOISEGATE, 0), S_OK);
  EXPECT_EQ(drc.Params(NVParamId_VocalDRC_EnableCompressor).size(), 2u);
  EXPECT_EQ(drc.Params(NVParamId_VocalDRC_EnableNoiseGate).size(), 2u);
  RunBlock(chain.chain, 1, 1, 32, &hr);
  EXPECT_EQ(drc.processCalls, 1);
  Change(PKEY_CAPTURE_VOCALDRC_ENABLECOMPRESSOR, 1);
  RunBlock(chain.chain, 1, 1, 32, &hr);
  EXPECT_EQ(drc.processCalls, 2);
}

TEST_F(MfxChain, AllFourArrayKeysAtLockThenHighDefinitionOff) {
  fx.Set(PKEY_CAPTURE_HDNR_ENABLE, 1);
  fx.Set(PKEY_CAPTURE_NR_ENABLE, 1);
  fx.Set(PKEY_CAPTURE_MICARRAY_ENABLE, 1);
  fx.Set(PKEY_CAPTURE_AEC_ENABLE, 1);
  ASSERT_EQ(Lock(2, 2), S_OK);
  EXPECT_EQ(LastMode(), 8);
  // High-definition noise reduction runs its own row: no reference is placed (channel 2 stays silent).
  HRESULT hr;
  RunBlock(chain.chain, 2, 2, 64, &hr);
  EXPECT_EQ(hr, S_OK);
  ASSERT_EQ(bf().processCalls, 1);
  for (float v : bf().seen[2]) EXPECT_EQ(v, 0.0f);
  EXPECT_GT(bf().seen[1][10], 0.0f);  // the second microphone is untouched
  // Off again: the other three come back from the store.
  EXPECT_EQ(Change(PKEY_CAPTURE_HDNR_ENABLE, 0), S_OK);
  EXPECT_EQ(LastMode(), 3);
}

// Live interplay of the four array words: store values (also locked), then one
// or two live changes (the store follows each) -> the mode sent last.
TEST_F(MfxChain, ArrayKeyInterplayLive) {
  struct Step {
    const PROPERTYKEY* key;
    DWORD value;
  };
  struct Case {
    const char* name;
    DWORD hdnr, nr, array, aec;
    std::vector<Step> changes;
    int mode;
  } cases[] = {
      {"nr on drops array and hd", 1, 0, 1, 0, {{&PKEY_CAPTURE_NR_ENABLE, 1}}, 4},
      {"aec on with nr", 0, 1, 0, 0, {{&PKEY_CAPTURE_AEC_ENABLE, 1}}, 2},
      {"aec on alone runs nothing", 0, 0, 0, 0, {{&PKEY_CAPTURE_AEC_ENABLE, 1}}, 0},
      {"array on drops nr aec hd", 1, 1, 0, 1, {{&PKEY_CAPTURE_MICARRAY_ENABLE, 1}}, 1},
      {"hd on drops all", 0, 1, 1, 1, {{&PKEY_CAPTURE_HDNR_ENABLE, 1}}, 8},
      {"aec off keeps nr", 0, 1, 0, 1, {{&PKEY_CAPTURE_AEC_ENABLE, 0}}, 4},
      // Switching one member off lets the others return to what the store holds.
      {"array off brings nr aec back", 0, 1, 0, 1, {{&PKEY_CAPTURE_MICARRAY_ENABLE, 1}, {&PKEY_CAPTURE_MICARRAY_ENABLE, 0}}, 2},
      {"hd off brings array nr aec back", 0, 1, 1, 1, {{&PKEY_CAPTURE_HDNR_ENABLE, 1}, {&PKEY_CAPTURE_HDNR_ENABLE, 0}}, 3},
      {"nr off brings array back", 0, 0, 1, 0, {{&PKEY_CAPTURE_NR_ENABLE, 1}, {&PKEY_CAPTURE_NR_ENABLE, 0}}, 1},
      {"aec off brings hd back", 1, 1, 0, 0, {{&PKEY_CAPTURE_AEC_ENABLE, 1}, {&PKEY_CAPTURE_AEC_ENABLE, 0}}, 8},
  };
  for (const auto& c : cases) {
    fx.Clear();
    fx.Set(PKEY_CAPTURE_HDNR_ENABLE, c.hdnr);
    fx.Set(PKEY_CAPTURE_NR_ENABLE, c.nr);
    fx.Set(PKEY_CAPTURE_MICARRAY_ENABLE, c.array);
    fx.Set(PKEY_CAPTURE_AEC_ENABLE, c.aec);
    ASSERT_EQ(Lock(2, 2), S_OK) << c.name;
    for (const auto& ch : c.changes) EXPECT_EQ(Change(*ch.key, ch.value), S_OK) << c.name;
    EXPECT_EQ(LastMode(), c.mode) << c.name;
  }
}

// Which row runs, where the reference goes, and the dump mode.
TEST_F(MfxChain, ArrayRowsAndReferencePlacement) {
  struct Case {
    const char* name;
    DWORD hdnr, nr, array, aec, dump;
    bool called;
    int refCh;  // -1: no reference placed
  } cases[] = {
      {"nr", 0, 1, 0, 0, 0, true, -1},
      {"aec nr", 0, 1, 0, 1, 0, true, 1},
      {"aec nr array", 0, 1, 1, 1, 0, true, 2},
      {"aec alone", 0, 0, 0, 1, 0, false, -1},
      {"array alone", 0, 0, 1, 0, 0, false, -1},
      {"hd with aec nr array", 1, 1, 1, 1, 0, true, -1},
      {"dump", 0, 1, 0, 1, 1, false, 1},
  };
  const UINT32 frames = 480;
  for (const auto& c : cases) {
    fx.Clear();
    fx.Set(PKEY_CAPTURE_HDNR_ENABLE, c.hdnr);
    fx.Set(PKEY_CAPTURE_NR_ENABLE, c.nr);
    fx.Set(PKEY_CAPTURE_MICARRAY_ENABLE, c.array);
    fx.Set(PKEY_CAPTURE_AEC_ENABLE, c.aec);
    fx.Set(PKEY_CAPTURE_AEC_DUMP_ENABLE, c.dump);
    ASSERT_EQ(Lock(1, 2, frames), S_OK) << c.name;
    // A stereo render packet of the call's length: the reference is its mono fold.
    ASSERT_TRUE(chain->PrepareReference(2, 48000));
    std::vector<float> packet(2 * frames);
    for (UINT32 i = 0; i < frames; ++i) {
      packet[2 * i] = 0.5f;
      packet[2 * i + 1] = 0.25f;
    }
    chain->StoreReference(packet.data(), frames, false);
    bf().Reset();
    HRESULT hr;
    std::vector<float> in;
    auto out = RunBlock(chain.chain, 1, 2, frames, &hr, &in);
    EXPECT_EQ(hr, S_OK) << c.name;
    EXPECT_EQ(bf().processCalls, c.called ? 1 : 0) << c.name;
    if (c.called) {
      for (int ch = 1; ch <= 2; ++ch) {
        const float want = ch == c.refCh ? 0.375f : 0.0f;
        EXPECT_FLOAT_EQ(bf().seen[ch][100], want) << c.name << " channel " << ch;
      }
    }
    if (c.dump) {
      // Near end left, far end right: the widening copy leaves the reference in place.
      EXPECT_FLOAT_EQ(out[2 * 100], in[100]) << c.name;
      EXPECT_FLOAT_EQ(out[2 * 100 + 1], 0.375f) << c.name;
    }
  }
}

TEST_F(MfxChain, ReferenceOnlyForAMatchingWholePacket) {
  fx.Set(PKEY_CAPTURE_NR_ENABLE, 1);
  fx.Set(PKEY_CAPTURE_AEC_ENABLE, 1);
  ASSERT_EQ(Lock(1, 1, 160, 16000), S_OK);
  // Render packets of 480 frames are cut to the 160-frame reference and never used by 160-frame calls.
  ASSERT_TRUE(chain->PrepareReference(3, 48000));
  std::vector<float> big(3 * 480);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i % 3);  // channels 0, 1, 2
  chain->StoreReference(big.data(), 480, false);
  HRESULT hr;
  RunBlock(chain.chain, 1, 1, 160, &hr);
  for (float v : bf().seen[1]) ASSERT_EQ(v, 0.0f);
  // A 160-frame packet of a 3-channel mix (no fold rule) is averaged: (0 + 1 + 2) / 3.
  chain->StoreReference(big.data(), 160, false);
  RunBlock(chain.chain, 1, 1, 160, &hr);
  EXPECT_FLOAT_EQ(bf().seen[1][0], 1.0f);
  EXPECT_FLOAT_EQ(bf().seen[1][159], 1.0f);
  // Silent packets give a silent reference; so do non-finite samples.
  chain->StoreReference(big.data(), 160, true);
  RunBlock(chain.chain, 1, 1, 160, &hr);
  EXPECT_EQ(bf().seen[1][0], 0.0f);
  std::vector<float> bad(3 * 160, std::numeric_limits<float>::quiet_NaN());
  chain->StoreReference(bad.data(), 160, false);
  RunBlock(chain.chain, 1, 1, 160, &hr);
  EXPECT_EQ(bf().seen[1][0], 0.0f);
}

TEST_F(MfxChain, SlotOrderAndFailuresStillDeliverTheBlock) {
  fx.Set(PKEY_CAPTURE_ENC_ENABLE, 1);
  fx.Set(PKEY_CAPTURE_VOCALDRC_ENABLECOMPRESSOR, 1);
  fx.Set(PKEY_CAPTURE_NR_ENABLE, 1);
  fx.Set(PKEY_CAPTURE_AI_NR_ENABLE, 1);
  fx.Set(PKEY_CAPTURE_AI_SYLVETH_ENABLE, 1);
  fx.Set(PKEY_CAPTURE_VOCALEFFECT_ENABLE, 1);
  fx.Set(PKEY_CAPTURE_SYLVETH_ENABLE, 1);
  fx.Set(PKEY_CAPTURE_MICECHO_ENABLE, 1);
  ASSERT_EQ(Lock(1, 2), S_OK);
  mods.journal.events.clear();
  mods["VocalDRCLib"].processResult = E_FAIL;  // a failing module leaves the block to the others
  mods["ReverbLib"].processResult = S_FALSE;
  HRESULT hr;
  std::vector<float> in;
  auto out = RunBlock(chain.chain, 1, 2, 480, &hr, &in);
  EXPECT_EQ(hr, S_OK);
  const std::vector<std::string> want = {"ENCLib:Process",      "VocalDRCLib:Process",    "BeamFormingLib:Process",
                                         "AIEffectLib:Process", "RVCLib:Process",         "VoclaEffectLib:Process",
                                         "SylvethLib:Process",  "ReverbLib:Process"};
  EXPECT_EQ(mods.journal.events, want);
  // Eight gains of 2 on channel 0, widened to both sides after the modules.
  for (UINT32 i = 0; i < 480; i += 37) {
    EXPECT_FLOAT_EQ(out[2 * i], in[i] * 256.0f);
    EXPECT_FLOAT_EQ(out[2 * i + 1], out[2 * i]);
  }
  EXPECT_FALSE(mods["ENCLib"].scratchSeen);
}

// Each effect's enable key, live: on runs its module, off (after on) stops it.
TEST_F(MfxChain, EnableKeysLive) {
  struct Case {
    PROPERTYKEY key;
    const char* module;
  } cases[] = {
      {PKEY_CAPTURE_ENC_ENABLE, "ENCLib"},
      {PKEY_CAPTURE_VOCALDRC_ENABLECOMPRESSOR, "VocalDRCLib"},
      {PKEY_CAPTURE_NR_ENABLE, "BeamFormingLib"},
      {PKEY_CAPTURE_AI_NR_ENABLE, "AIEffectLib"},
      {PKEY_CAPTURE_AI_SYLVETH_ENABLE, "RVCLib"},
      {PKEY_CAPTURE_VOCALEFFECT_ENABLE, "VoclaEffectLib"},
      {PKEY_CAPTURE_SYLVETH_ENABLE, "SylvethLib"},
      {PKEY_CAPTURE_MICECHO_ENABLE, "ReverbLib"},
  };
  ASSERT_EQ(Lock(1, 1), S_OK);
  HRESULT hr;
  for (const auto& c : cases) {
    auto& m = mods[c.module];
    EXPECT_EQ(Change(c.key, 1), S_OK) << c.module;
    RunBlock(chain.chain, 1, 1, 32, &hr);
    EXPECT_EQ(m.processCalls, 1) << c.module;
    EXPECT_EQ(Change(c.key, 0), S_OK) << c.module;
    RunBlock(chain.chain, 1, 1, 32, &hr);
    EXPECT_EQ(m.processCalls, 1) << c.module;
  }
}

TEST_F(MfxChain, NothingOnPassesTheInputWidened) {
  ASSERT_EQ(Lock(1, 2), S_OK);
  HRESULT hr;
  std::vector<float> in;
  auto out = RunBlock(chain.chain, 1, 2, 100, &hr, &in);
  EXPECT_EQ(hr, S_OK);
  for (UINT32 i = 0; i < 100; ++i) {
    EXPECT_EQ(out[2 * i], in[i]);
    EXPECT_EQ(out[2 * i + 1], in[i]);
  }
}

TEST_F(MfxChain, SparesDoNotKeepAnOldReference) {
  fx.Set(PKEY_CAPTURE_NR_ENABLE, 1);
  fx.Set(PKEY_CAPTURE_AEC_ENABLE, 1);
  ASSERT_EQ(Lock(1, 1), S_OK);
  ASSERT_TRUE(chain->PrepareReference(1, 48000));
  std::vector<float> packet(480, 0.5f);
  chain->StoreReference(packet.data(), 480, false);
  HRESULT hr;
  RunBlock(chain.chain, 1, 1, 480, &hr);
  EXPECT_EQ(bf().seen[1][0], 0.5f);
  // Echo cancellation off: noise reduction alone must find channel 1 silent, not the last reference.
  Change(PKEY_CAPTURE_AEC_ENABLE, 0);
  RunBlock(chain.chain, 1, 1, 480, &hr);
  EXPECT_EQ(bf().processCalls, 2);
  for (float v : bf().seen[1]) ASSERT_EQ(v, 0.0f);
}

TEST_F(MfxChain, LockNeverFailsOnStoreOrRefusedSettings) {
  fx.Set(PKEY_CAPTURE_AI_SYLVETH_PITCH, 1);
  mods["RVCLib"].setResult = E_INVALIDARG;
  mods["BeamFormingLib"].initResult = E_INVALIDARG;
  EXPECT_EQ(Lock(1, 1), S_OK);
  WAVEFORMATEX f = Float32(1, 48000);
  EXPECT_EQ(chain->ValidateFormat(&f, &f, 480, nullptr), S_OK);
  EXPECT_EQ(chain->ValidateFormat(&f, nullptr, 480, &fx), E_INVALIDARG);
  // A module whose Init failed is not run on this lock.
  fx.Set(PKEY_CAPTURE_NR_ENABLE, 1);
  EXPECT_EQ(Lock(1, 1), S_OK);
  HRESULT hr;
  RunBlock(chain.chain, 1, 1, 64, &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(bf().processCalls, 0);
  EXPECT_EQ(fx.Refs(), 1u);
  EXPECT_EQ(chain->PropertyValueChanged(&PKEY_CAPTURE_NR_ENABLE, nullptr), S_OK);
}

TEST_F(MfxChain, AIWordsExcludeOneAnother) {
  fx.Set(PKEY_CAPTURE_AI_AEC_ENABLE, 1);
  fx.Set(PKEY_CAPTURE_AI_MICARRAY_ENABLE, 1);
  ASSERT_EQ(Lock(2, 2), S_OK);
  auto& ai = mods["AIEffectLib"];
  auto m = ai.Params(NVParamId_AI_Mode);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].value[0], 3);
  EXPECT_EQ(Change(PKEY_CAPTURE_AI_NR_ENABLE, 1), S_OK);
  EXPECT_EQ(ai.Params(NVParamId_AI_Mode).back().value[0], 4);
  // Noise reduction alone now: no reference, the module runs.
  HRESULT hr;
  ai.Reset();
  RunBlock(chain.chain, 2, 2, 64, &hr);
  EXPECT_EQ(ai.processCalls, 1);
  EXPECT_EQ(ai.seen[2][0], 0.0f);
}

// ---------------------------------------------------------------------------
// Both chains
// ---------------------------------------------------------------------------

template <class Chain>
void ExpectWideStreamsBypassedAndNonFiniteCleaned(Chain* chain, const PROPERTYKEY& enable, FakeStore& fx) {
  fx.Set(enable, 1);
  WAVEFORMATEX wide = Float32(10, 48000), stereo = Float32(2, 48000);
  EXPECT_EQ(chain->ValidateFormat(&wide, &stereo, 480, &fx), S_OK);
  std::vector<float> in(10 * 480, 0.5f), out(2 * 480, -7.0f);
  EXPECT_EQ(chain->Process(in.data(), out.data(), 480), S_FALSE);
  EXPECT_EQ(out[0], -7.0f);

  EXPECT_EQ(chain->ValidateFormat(&stereo, &stereo, 480, &fx), S_OK);
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 0.25f};
  for (size_t i = 0; i < in.size(); ++i) in[i] = bad[i % 4];
  EXPECT_EQ(chain->Process(in.data(), out.data(), 480), S_OK);
  for (size_t i = 0; i < 2 * 480; ++i) {
    ASSERT_TRUE(std::isfinite(out[i])) << i;
    EXPECT_EQ(out[i], bad[i % 4] == 0.25f ? 0.5f : 0.0f) << i;  // the module's gain of 2
  }
  // A finite input far beyond full scale leaves the chain finite too.
  for (float& v : in) v = 3e38f;
  EXPECT_EQ(chain->Process(in.data(), out.data(), 480), S_OK);
  for (size_t i = 0; i < 2 * 480; ++i) ASSERT_TRUE(std::isfinite(out[i])) << i;
  // More frames than locked: not processed.
  std::vector<float> big(2 * 481), bigOut(2 * 481, -7.0f);
  EXPECT_EQ(chain->Process(big.data(), bigOut.data(), 481), S_FALSE);
}

TEST_F(EfxChain, WideStreamsAndNonFiniteInput) {
  ExpectWideStreamsBypassedAndNonFiniteCleaned(chain.chain, PKEY_CAPTURE_MICEQ_ENABLE, fx);
}

TEST_F(MfxChain, WideStreamsAndNonFiniteInput) {
  ExpectWideStreamsBypassedAndNonFiniteCleaned(chain.chain, PKEY_CAPTURE_ENC_ENABLE, fx);
}

TEST(CaptureChainCom, InterfacesAndEffectList) {
  IAPOCommon* chains[] = {new EFX(), new MFX()};
  for (IAPOCommon* c : chains) {
    c->AddRef();
    float in[4] = {}, out[4] = {};
    EXPECT_EQ(c->Process(in, out, 2), S_FALSE);  // not locked yet
    void* p = nullptr;
    EXPECT_EQ(c->QueryInterface(IID_IAPOCommon, &p), S_OK);
    EXPECT_EQ(p, c);
    static_cast<IUnknown*>(p)->Release();
    EXPECT_EQ(c->QueryInterface(kIIDSessionEvents, &p), E_INVALIDARG);
    EXPECT_EQ(p, nullptr);
    GUID* list = reinterpret_cast<GUID*>(1);
    UINT n = 5;
    EXPECT_EQ(c->GetEffectList(&list, &n, nullptr), S_OK);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(c->GetEffectList(nullptr, &n, nullptr), E_POINTER);
    FakeStore fx;
    EXPECT_EQ(c->Init(nullptr, &fx), E_POINTER);
    EXPECT_EQ(c->Release(), 0u);
  }
}

// ---------------------------------------------------------------------------
// With the real microphone equaliser: what the keys do to a tone
// ---------------------------------------------------------------------------

namespace {

// A chain as a block function (the call must succeed).
BlockFn ChainFn(IAPOCommon* chain) {
  return [chain](const float* in, float* out, unsigned frames) { EXPECT_EQ(chain->Process(in, out, frames), S_OK); };
}

}  // namespace

TEST(EfxWithMicEqualiser, BandPreGainAndLowPassKeysShapeTheTone) {
  FakeStore endpoint, fx;
  auto* chain = new EFX();
  chain->AddRef();
  ASSERT_EQ(chain->Init(&endpoint, &fx), S_OK);
  fx.Set(PKEY_CAPTURE_MICEQ_ENABLE, 1);
  fx.Set({PKEY_CAPTURE_MICEQ_BANDS.fmtid, PKEY_CAPTURE_MICEQ_BANDS.pid + 5}, 6);  // 1000 Hz band +6 dB
  WAVEFORMATEX in = Float32(1, 48000), out = Float32(2, 48000);
  ASSERT_EQ(chain->ValidateFormat(&in, &out, 480, &fx), S_OK);
  // The equaliser runs on the microphone channel; the chain widens to both sides.
  auto g = ToneGainDb(ChainFn(chain), 2, 1000);
  EXPECT_NEAR(g[0], 6.0, 0.5);
  EXPECT_NEAR(g[1], g[0], 1e-6);
  EXPECT_NEAR(ToneGainDb(ChainFn(chain), 2, 100)[0], 0.0, 0.5);  // two octaves away: little change

  // Live: a pre-gain of -6 dB brings the band back to unity.
  fx.Set(PKEY_CAPTURE_MICEQ_PREGAIN, static_cast<DWORD>(-6));
  ASSERT_EQ(chain->PropertyValueChanged(&PKEY_CAPTURE_MICEQ_PREGAIN, &fx), S_OK);
  EXPECT_NEAR(ToneGainDb(ChainFn(chain), 2, 1000)[0], 0.0, 0.5);

  // Live: a 1 kHz low-pass takes most of an 8 kHz tone away.
  fx.Set(PKEY_CAPTURE_MICEQ_LPF_FREQ, 1000);
  fx.Set(PKEY_CAPTURE_MICEQ_LPF_ENABLE, 1);
  chain->PropertyValueChanged(&PKEY_CAPTURE_MICEQ_LPF_FREQ, &fx);
  chain->PropertyValueChanged(&PKEY_CAPTURE_MICEQ_LPF_ENABLE, &fx);
  EXPECT_LT(ToneGainDb(ChainFn(chain), 2, 8000)[0], -30.0);
  chain->Release();
}

// ---------------------------------------------------------------------------
// With the real anti-clipping module: what the microphone stream gets
// ---------------------------------------------------------------------------

namespace {

constexpr double kAntiClipTarget = 0.89125094;  // -1 dB of full scale

// A capture endpoint chain with only the anti-clipping stage on, locked for
// `channels` channels at `rate`, fed `in` (interleaved) in calls of `call` frames.
std::vector<float> RunAntiClip(UINT32 rate, WORD channels, UINT32 call, const std::vector<float>& in) {
  FakeStore endpoint, fx;
  ChainHolder<EFX> chain;
  EXPECT_EQ(chain->Init(&endpoint, &fx), S_OK);
  fx.Set(PKEY_CAPTURE_ANTICLIP_ENABLE, 1);
  WAVEFORMATEX f = Float32(channels, rate);
  EXPECT_EQ(chain->ValidateFormat(&f, &f, 480, &fx), S_OK);
  std::vector<float> out(in.size(), 0.0f);
  const size_t frames = in.size() / channels;
  for (size_t pos = 0; pos < frames; pos += call) {
    const UINT32 n = static_cast<UINT32>(std::min<size_t>(call, frames - pos));
    EXPECT_EQ(chain->Process(in.data() + pos * channels, out.data() + pos * channels, n), S_OK);
  }
  return out;
}

// A voiced sound: a 150 Hz pulse-like tone with five harmonics, its syllables
// 4 per second, scaled to the given peak.
std::vector<float> Voice(UINT32 rate, WORD channels, double seconds, double peak) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<double> v(frames);
  double top = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    double x = 0;
    for (int h = 1; h <= 5; ++h) x += std::sin(2 * M_PI * 150.0 * h * t + 0.3 * h) / h;
    v[i] = x * (0.6 + 0.4 * std::sin(2 * M_PI * 4.0 * t));
    top = std::max(top, std::fabs(v[i]));
  }
  std::vector<float> out(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (WORD c = 0; c < channels; ++c) out[i * channels + c] = static_cast<float>(v[i] * peak / top * (c ? 0.8 : 1.0));
  return out;
}

double PeakOf(const std::vector<float>& x, size_t from, size_t to) {
  double p = 0;
  for (size_t i = from; i < to && i < x.size(); ++i) p = std::max(p, std::fabs(static_cast<double>(x[i])));
  return p;
}

}  // namespace

// A voice peaking at -10.5 dB of full scale from the first sample of the
// stream: the stage's gain starts at +24 dB, yet no output sample goes past
// -1 dB of full scale, in the first block or later, whatever the call length;
// the voice is still lifted towards the target once the gain has settled.
TEST(EfxWithAntiClipping, AVoiceFromStreamStartNeverExceedsTheTarget) {
  const double peakIn = std::pow(10.0, -10.5 / 20.0);
  for (UINT32 rate : {48000u, 44100u}) {
    for (WORD channels : {WORD{1}, WORD{2}}) {
      const std::vector<float> x = Voice(rate, channels, 2.0, peakIn);
      for (UINT32 call : {rate / 100, 1u, 10u, 256u, 480u}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " ch, calls of " << call);
        const std::vector<float> y = RunAntiClip(rate, channels, call, x);
        EXPECT_LE(PeakOf(y, 0, y.size()), kAntiClipTarget * 1.000001);
        const double first = PeakOf(y, 0, channels * rate / 100);
        EXPECT_GT(first, 0.5 * kAntiClipTarget) << "the first 10 ms are lifted, not muted";
        const double settled = PeakOf(y, y.size() / 2, y.size());
        EXPECT_GT(20 * std::log10(settled), -3.0) << "lifted from -10.5 dBFS";
      }
    }
  }
}

// One 50 ms burst near full scale, then a quiet voice: the gain the quiet
// voice keeps depends only on the burst, never on how the engine cuts the
// stream. The gain falls by 0.95 per 10 ms frame while the follower's peak
// exceeds the target: over the five burst frames and the one or two frames
// its 10 ms release takes to fall back, from +24 dB to about +21 dB.
TEST(EfxWithAntiClipping, GainAfterABurstDoesNotDependOnTheCallLength) {
  for (UINT32 rate : {48000u, 44100u}) {
    const size_t lead = rate / 5, burst = rate / 20, total = 2 * rate;
    std::vector<float> x(total);
    for (size_t i = 0; i < total; ++i) {
      const double t = static_cast<double>(i) / rate;
      const bool loud = i >= lead && i < lead + burst;
      x[i] = static_cast<float>((loud ? 0.5 * std::sin(2 * M_PI * 1000.0 * t) : 0.01 * std::sin(2 * M_PI * 300.0 * t)));
    }
    std::vector<double> ends;
    for (UINT32 call : {1u, 10u, 441u, 480u, 7u, 333u}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, calls of " << call);
      const std::vector<float> y = RunAntiClip(rate, 1, call, x);
      double ei = 0, eo = 0;
      for (size_t i = total - rate / 5; i < total; ++i) ei += x[i] * x[i], eo += y[i] * y[i];
      const double db = 10 * std::log10(eo / ei);
      EXPECT_GE(db, 24.0 + 8 * 20 * std::log10(0.95));
      EXPECT_LE(db, 24.0 + 5 * 20 * std::log10(0.95));
      ends.push_back(db);
      EXPECT_LE(PeakOf(y, 0, y.size()), kAntiClipTarget * 1.000001);
    }
    for (double db : ends) EXPECT_NEAR(db, ends.front(), 0.05) << rate;
  }
}

// ---------------------------------------------------------------------------
// With the real voice changer: the stored preset is what a live switch-on plays
// ---------------------------------------------------------------------------


TEST(MfxWithVoiceChanger, LiveSwitchOnPlaysTheStoredPreset) {
  FakeStore endpoint, fx;
  auto* chain = new MFX();
  chain->AddRef();
  ASSERT_TRUE(SUCCEEDED(chain->Init(&endpoint, &fx)));
  fx.Set(PKEY_CAPTURE_SYLVETH_ENABLE, 0);
  fx.Set(PKEY_CAPTURE_SYLVETH_PRESET, 2);  // module preset 3: three semitones down
  WAVEFORMATEX f = Float32(1, 48000);
  ASSERT_EQ(chain->ValidateFormat(&f, &f, 480, &fx), S_OK);
  EXPECT_EQ(PitchHz(ChainFn(chain), 1, 600, 1100), 1000.0);  // off: the voice passes
  fx.Set(PKEY_CAPTURE_SYLVETH_ENABLE, 1);
  ASSERT_EQ(chain->PropertyValueChanged(&PKEY_CAPTURE_SYLVETH_ENABLE, &fx), S_OK);
  EXPECT_NEAR(PitchHz(ChainFn(chain), 1, 600, 1100), 1000.0 * std::pow(2.0, -3.0 / 12), 10.0);  // not the -6 of its Init
  chain->Release();
}

#if !defined(_WIN32)
#include "diagnostics/Diagnostics.h"

namespace {
std::vector<std::wstring>& DebugLines() {
  static std::vector<std::wstring> lines;
  return lines;
}
void CollectLine(const wchar_t* line) { DebugLines().push_back(line); }
bool HasLine(const std::wstring& text) {
  for (const auto& l : DebugLines()) {
    if (l.find(text) != std::wstring::npos) return true;
  }
  return false;
}
}  // namespace

// With their switches on the chains write their lines off the real-time path only.
TEST(CaptureChainLog, LinesBehindTheSwitchesAndNoneFromProcess) {
  NvTestSetSwitch(L"OutputDebugString_RecordingMFXLib", 1);
  NvTestSetSwitch(L"OutputDebugString_RecordingEFXLib", 1);
  NvTestSetDebugLineSink(&CollectLine);
  DebugLines().clear();
  {
    Modules mods{kMfxFactories};
    FakeStore endpoint, fx;
    fx.Set(PKEY_CAPTURE_AEC_ENABLE, 1);
    fx.Set(PKEY_CAPTURE_NR_ENABLE, 1);
    fx.Set(PKEY_CAPTURE_AEC_DUMP_ENABLE, 0);
    fx.Set(PKEY_CAPTURE_AI_AEC_DELAY, 40);
    ChainHolder<MFX> mfx;
    ChainHolder<EFX> efx;
    ASSERT_EQ(mfx->Init(&endpoint, &fx), S_OK);
    ASSERT_EQ(efx->Init(&endpoint, &fx), E_NOINTERFACE);  // the factory hook gives the endpoint chain no module
    WAVEFORMATEX f = Float32(1, 48000);
    ASSERT_EQ(mfx->ValidateFormat(&f, &f, 480, &fx), S_OK);
    Change(mfx.chain, fx, PKEY_CAPTURE_AEC_DUMP_ENABLE, 1);
    Change(mfx.chain, fx, PKEY_CAPTURE_AI_SYLVETH_PITCH, 3);
    GUID* list;
    UINT n;
    mfx->GetEffectList(&list, &n, nullptr);
    const size_t before = DebugLines().size();
    HRESULT hr;
    RunBlock(mfx.chain, 1, 1, 480, &hr);
    EXPECT_EQ(DebugLines().size(), before);  // Process writes nothing
  }
  NvTestSetDebugLineSink(nullptr);
  NvTestClearSwitches();
  EXPECT_TRUE(HasLine(L"CRecordingMFXLib::Init[IN]"));
  EXPECT_TRUE(HasLine(L"CRecordingMFXLib::ValidateFormat-- m_pDSP[FXMicMFX_MICARRAY]->Init() returns 0x0"));
  EXPECT_TRUE(HasLine(L"CRecordingMFXLib::SetBeamFormingMode NVParamId_BeamForming_Mode: 0X2"));
  EXPECT_TRUE(HasLine(L"CRecordingMFXLib::ValidateFormat Set Recording AI AEC Delay time: 40"));
  EXPECT_TRUE(HasLine(L"CRecordingMFXLib::PropertyValueChanged[PKEY_CAPTURE_AEC_DUMP_ENABLE] m_bDumpMode:1"));
  EXPECT_TRUE(HasLine(L"CRecordingMFXLib::PropertyValueChanged[PKEY_CAPTURE_AI_SYLVETH_PITCH]===> ulTemp: 3"));
  EXPECT_TRUE(HasLine(L"CRecordingMFXLib::GetEffectList[OUT] ===> return hr: 0x0"));
  EXPECT_TRUE(HasLine(L"CRecordingMFXLib::~CRecordingMFXLib[OUT]"));
  EXPECT_TRUE(HasLine(L"CRecordingEFXLib::~CRecordingEFXLib[OUT]"));
}

namespace {
CRecordingMFXLib* g_pBlockedChain = nullptr;
int g_nLinesWithProcessDone = 0;
std::vector<std::thread> g_BlockThreads;
// A listener that holds the effect-list lines: while one is written, a block on
// another thread runs the echo-cancellation row (which takes the reference lock).
void HoldEffectListLine(const wchar_t* line) {
  if (g_pBlockedChain == nullptr || std::wstring(line).find(L"GetEffectList") == std::wstring::npos) return;
  std::promise<void> ran;
  std::future<void> done = ran.get_future();
  g_BlockThreads.emplace_back([p = std::move(ran)]() mutable {
    HRESULT hr;
    RunBlock(g_pBlockedChain, 1, 1, 480, &hr);
    p.set_value();
  });
  if (done.wait_for(std::chrono::seconds(2)) == std::future_status::ready) ++g_nLinesWithProcessDone;
}
}  // namespace

// A debug line of the effect list never holds up Process.
TEST(CaptureChainLog, EffectListLinesAreWrittenOutsideTheReferenceLock) {
  NvTestSetSwitch(L"OutputDebugString_RecordingMFXLib", 1);
  {
    Modules mods{kMfxFactories};
    FakeStore endpoint, fx;
    fx.Set(PKEY_CAPTURE_AEC_ENABLE, 1);
    fx.Set(PKEY_CAPTURE_NR_ENABLE, 1);
    ChainHolder<MFX> mfx;
    ASSERT_EQ(mfx->Init(&endpoint, &fx), S_OK);
    WAVEFORMATEX f = Float32(1, 48000);
    ASSERT_EQ(mfx->ValidateFormat(&f, &f, 480, &fx), S_OK);
    g_pBlockedChain = mfx.chain;
    NvTestSetDebugLineSink(&HoldEffectListLine);
    GUID* list;
    UINT n;
    EXPECT_EQ(mfx->GetEffectList(&list, &n, nullptr), S_OK);
    NvTestSetDebugLineSink(nullptr);
    for (auto& t : g_BlockThreads) t.join();
    g_BlockThreads.clear();
    g_pBlockedChain = nullptr;
    EXPECT_EQ(g_nLinesWithProcessDone, 2);  // both lines, each while a block ran to its end
    EXPECT_EQ(mods["BeamFormingLib"].processCalls, 2);
  }
  NvTestClearSwitches();
}
#endif
