/*
 * These tests drive the playback mode chain through fake modules and a fake property store,
 * checking what it sends to each module and what audio comes back. A typical test writes keys to
 * the store, locks formats with Lock, processes blocks with Run, and then reads the samples or the
 * injector's log of Init ('I'), set-parameter ('S') and Process ('P') events. Keys written before
 * a lock are picked up by it; later ones need the notification that Change sends. Enable words are
 * followed through 2 (on), 1 (switching off) and 0 (off), with a Process call normally finishing
 * the step from 1 to 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "FakePropertyStore.h"
#include "FakePlaybackMFXModule.h"
#include "chains/PlaybackMFXKeys.h"
#include "chains/PlaybackMFXLib.h"
#include "modules/NVParamId.h"

namespace {

using F = NVModuleFactory;
// Log entries carry the module as the decimal text of its enum value, so expected names have to be
// built the same way to compare equal.
std::string Name(F f) { return std::to_string(static_cast<int>(f)); }

// AIEffectLib is left out here and gets its own fixture at the end, so the event sequences
// expected below hold for these slots alone.
const std::vector<F> kAllSlots = {F::EQ15BandLib_Playback, F::EQ15BandLib_ChannelEQ, F::KeyShifterLib,
                                  F::VocalCancellationLib, F::ReverbLib,             F::BassManagerLib,
                                  F::AdaptiveVolumeLib};

// The injector is a member and so exists before SetUp creates the chain, whose Init picks up the
// fake modules. It also outlives the chain, which TearDown releases before the members are
// destroyed.
class MFXTest : public ::testing::Test {
 protected:
  explicit MFXTest(std::vector<F> slots = kAllSlots) : inj(std::move(slots)) {}
  // A new chain holds no reference, so AddRef brings the count to 1 and the Release in TearDown
  // must return 0. A test that leaks a reference fails there.
  void SetUp() override {
    chain = new CPlaybackMFXLib();
    chain->AddRef();
    ASSERT_EQ(chain->Init(&endpoint, &store), S_OK);
  }
  void TearDown() override { EXPECT_EQ(chain->Release(), 0u); }

  // Remembers the channel counts because Input and Run size their buffers from them, so it has to
  // come before both. The log is cleared first, leaving just this lock's events for Events to
  // find. The default of 480 frames is 10 ms at 48 kHz.
  HRESULT Lock(UINT32 in, UINT32 out, UINT32 rate = 48000, UINT32 maxFrames = 480) {
    nIn = in;
    nOut = out;
    WAVEFORMATEX fi = NvMakeFloatFormat(in, rate), fo = NvMakeFloatFormat(out, rate);
    inj.log.clear();
    return chain->ValidateFormat(&fi, &fo, maxFrames, &store);
  }
  // Interleaved input where channel c carries level[c] (or 0.1 * (c + 1)).
  std::vector<float> Input(UINT32 frames, std::vector<float> level = {}) const {
    std::vector<float> x(frames * nIn);
    // Without explicit levels the channels carry 0.1, 0.2, 0.3 and so on, so a swapped or mixed
    // channel shows up in the value alone.
    for (UINT32 i = 0; i < frames; ++i)
      for (UINT32 c = 0; c < nIn; ++c) x[i * nIn + c] = c < level.size() ? level[c] : 0.1f * (c + 1);
    return x;
  }
  // The frame count follows from the input size: 960 samples over 2 channels give 480 frames. The
  // output is filled with -7, a level no test input produces, so a test can tell that Process left
  // the buffer untouched.
  HRESULT Run(const std::vector<float>& x, std::vector<float>* y) {
    UINT32 frames = static_cast<UINT32>(x.size() / nIn);
    y->assign(frames * nOut, -7.0f);
    return chain->Process(x.data(), y->data(), frames);
  }
  // The store is written before the notification, since PropertyValueChanged receives just the key
  // and the store and has to look the value up there.
  void Change(const PROPERTYKEY& key, DWORD v) {
    store.SetDword(key, v);
    chain->PropertyValueChanged(&key, &store);
  }
  // Returns copies in log order, so the result stays valid after inj.log.clear().
  std::vector<ModuleEvent> Events(char kind, F f) const {
    std::vector<ModuleEvent> r;
    for (const auto& e : inj.log)
      if (e.kind == kind && e.module == Name(f)) r.push_back(e);
    return r;
  }

  MFXModuleInjector inj;
  FakePropertyStore store, endpoint;
  CPlaybackMFXLib* chain = nullptr;
  UINT32 nIn = 2, nOut = 2;
};

// Copies the bytes out because a field at an arbitrary offset of a byte vector need not be aligned
// for T. The caller must keep off + sizeof(T) within the vector.
template <class T>
T At(const std::vector<BYTE>& v, std::size_t off) {
  T t;
  std::memcpy(&t, v.data() + off, sizeof(T));
  return t;
}

TEST(MFXInit, ResultsAndComPlumbing) {
  MFXModuleInjector none({});  // every factory yields no module
  CPlaybackMFXLib* c = new CPlaybackMFXLib();
  c->AddRef();
  FakePropertyStore ep;
  EXPECT_EQ(c->Init(nullptr, nullptr), E_POINTER);
  // Init fails when no slot has a module, yet the object still answers the calls below and keeps
  // its reference count.
  EXPECT_EQ(c->Init(&ep, nullptr), E_NOINTERFACE);  // every slot empty
  void* a = nullptr;
  void* b = nullptr;
  EXPECT_EQ(c->QueryInterface(IID_IAPOCommon, &a), S_OK);
  EXPECT_EQ(c->QueryInterface(IID_IPlaybackMFXLib, &b), S_OK);
  EXPECT_EQ(a, b);
  // Starts from a non-null pointer to prove that a failed query clears it. The list pointer and
  // count further down start from junk for the same reason.
  void* d = reinterpret_cast<void*>(1);
  EXPECT_EQ(c->QueryInterface(IID_IPlaybackEFXLib, &d), E_INVALIDARG);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(c->IsInputFormatSupported(nullptr, nullptr, nullptr), E_PENDING);
  EXPECT_EQ(c->IsOutputFormatSupported(nullptr), E_PENDING);
  GUID* list = reinterpret_cast<GUID*>(1);
  UINT n = 5;
  EXPECT_EQ(c->GetEffectList(&list, &n, nullptr), S_OK);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(c->GetEffectList(nullptr, &n, nullptr), E_POINTER);
  // AddRef and the two successful queries make three references. The refused query added none, so
  // the releases count 2, 1, 0.
  EXPECT_EQ(c->Release(), 2u);
  EXPECT_EQ(c->Release(), 1u);
  EXPECT_EQ(c->Release(), 0u);
}

// With an empty store the lock still sends defaults to both equalisers, the reverb and the bass
// manager, while the key shifter, vocal cancellation and adaptive volume get just their Init. Each
// slot's Init comes before its parameters.
TEST_F(MFXTest, LockInitsEverySlotAndSendsDefaults) {
  ASSERT_EQ(Lock(2, 2), S_OK);
  std::vector<std::pair<char, std::string>> seq;
  for (const auto& e : inj.log) seq.push_back({e.kind, e.module});
  const std::vector<std::pair<char, std::string>> expected = {
      {'I', Name(F::EQ15BandLib_Playback)}, {'S', Name(F::EQ15BandLib_Playback)},
      {'I', Name(F::EQ15BandLib_ChannelEQ)}, {'S', Name(F::EQ15BandLib_ChannelEQ)},
      {'I', Name(F::KeyShifterLib)},         {'I', Name(F::VocalCancellationLib)},
      {'I', Name(F::ReverbLib)},             {'S', Name(F::ReverbLib)},
      {'I', Name(F::BassManagerLib)},        {'S', Name(F::BassManagerLib)},
      {'S', Name(F::BassManagerLib)},        {'S', Name(F::BassManagerLib)},
      {'I', Name(F::AdaptiveVolumeLib)}};
  EXPECT_EQ(seq, expected);
  for (const auto& e : Events('I', F::ReverbLib)) EXPECT_EQ(e.option, 1u);
  for (const auto& e : Events('I', F::EQ15BandLib_Playback)) {
    EXPECT_EQ(static_cast<UINT32>(e.in.wFormatTag), 3u);
    EXPECT_EQ(static_cast<UINT32>(e.in.nChannels), 2u);
    EXPECT_EQ(static_cast<UINT32>(e.in.nSamplesPerSec), 48000u);
    // Two channels of 4-byte floats make a frame of 8 bytes.
    EXPECT_EQ(static_cast<UINT32>(e.in.nBlockAlign), 8u);
    EXPECT_EQ(static_cast<UINT32>(e.in.nAvgBytesPerSec), 8u * 48000u);
    EXPECT_EQ(static_cast<UINT32>(e.in.wBitsPerSample), 32u);
    EXPECT_EQ(e.maxFrames, 480u);
    EXPECT_EQ(std::memcmp(&e.in, &e.out, sizeof(WAVEFORMATEX)), 0);
  }
  // Band table defaults.
  auto eq = Events('S', F::EQ15BandLib_Playback).at(0);
  EXPECT_EQ(eq.id, NVParamId_EQ_Bands);
  // Ten bands of 20 bytes each. Within a band, offset 0 holds a word that is 1 here, 4 the
  // frequency, 8 the signed gain, 12 the Q as a float and 16 the kind, so band b's frequency sits
  // at 20 * b + 4.
  ASSERT_EQ(eq.size, 200);
  const DWORD freqs[] = {30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};
  for (int b = 0; b < 10; ++b) {
    EXPECT_EQ(At<DWORD>(eq.value, 20 * b), 1u);
    EXPECT_EQ(At<DWORD>(eq.value, 20 * b + 4), freqs[b]);
    EXPECT_EQ(At<INT32>(eq.value, 20 * b + 8), 0);
    EXPECT_FLOAT_EQ(At<float>(eq.value, 20 * b + 12), 1.4f);
    EXPECT_EQ(At<DWORD>(eq.value, 20 * b + 16), 0u);
  }
  auto ceq = Events('S', F::EQ15BandLib_ChannelEQ).at(0);
  EXPECT_EQ(ceq.id, NVParamId_ChannelEQ_Gains);
  EXPECT_EQ(ceq.size, 24);
  // The gains are 32-bit integers in groups of ten, one group per channel list. List n therefore
  // starts at byte 40 * (n - 1).
  for (int k = 0; k < 70; ++k) EXPECT_EQ(At<INT32>(ceq.value, 4 * k), 0);
  auto rv = Events('S', F::ReverbLib).at(0);
  EXPECT_EQ(rv.id, NVParamId_Reverb_Preset);
  // The two bytes are family, then preset. With both keys absent the lock sends family 0 and
  // preset 1; a live change treats an absent preset differently, see LiveChanges.
  EXPECT_EQ(rv.value, (std::vector<BYTE>{0, 1}));
  auto bm = Events('S', F::BassManagerLib);
  ASSERT_EQ(bm.size(), 3u);
  EXPECT_EQ(bm[0].id, NVParamId_BassManager_Crossover);
  EXPECT_EQ(At<DWORD>(bm[0].value, 0), 100u);
  EXPECT_EQ(bm[1].id, NVParamId_BassManager_Gain);
  // An absent gain key sends 0, which is not the same as a key holding 0: that one sends -12.
  EXPECT_EQ(At<INT32>(bm[1].value, 0), 0);
  EXPECT_EQ(bm[2].id, NVParamId_BassManager_SpeakerFlags);
}

TEST_F(MFXTest, LockSendsKeyValuesWithTheirTransforms) {
  using namespace nv_mfxkeys;
  // The second member of the key selects both field and band: 1 to 10 are gains, 11 to 20
  // frequencies, 21 to 30 Q in tenths and 31 to 40 kinds. So 27 is the Q of band 7, and a stored 7
  // arrives as 0.7.
  store.SetDword({kFamilyParametricEq, 1}, static_cast<DWORD>(-6));  // band 1 gain
  store.SetDword({kFamilyParametricEq, 11}, 40);                     // band 1 frequency
  store.SetDword({kFamilyParametricEq, 27}, 7);                      // band 7 Q: 0.7
  store.SetDword({kFamilyParametricEq, 38}, 2);                      // band 8 kind
  store.SetDword({kFamilyParametricEq, 39}, 3);                      // band 9 kind
  // The key is offset by 12 from the gain the module gets: 0 is sent as -12, and 12 is sent as 0.
  store.SetDword(PKEY_RENDER_BASSMANAGER_GAIN, 0);
  store.SetDword(PKEY_RENDER_KEYSHIFT_KEY, static_cast<DWORD>(-3));
  // One byte is sent for this parameter, so 0x1234 reaches the module as 0x34.
  store.SetDword(PKEY_RENDER_VOCALCANCEL_LEVEL, 0x1234);
  store.SetDword(PKEY_RENDER_ADAPTIVEVOLUME_LEVEL, 55);
  store.SetDword(PKEY_RENDER_ADAPTIVEVOLUME_FLAG, 1);
  store.SetDword(PKEY_RENDER_REVERB_PRESET, 5);
  store.SetDword(PKEY_RENDER_REVERB_FAMILY, 2);
  store.SetDword(PKEY_RENDER_EQ_ENABLE, 9);
  store.SetText({kFamilyChannelEq, 2}, L"3;-2;0;0;0;0;0;0;0;6");
  ASSERT_EQ(Lock(2, 2), S_OK);
  // The stored 9 is not copied: the lock turns it into the word 2, the same word that a stored 1
  // gives.
  EXPECT_EQ(chain->EnableWord(CPlaybackMFXLib::FXMFX_EQ), 2);
  auto eq = Events('S', F::EQ15BandLib_Playback).at(0).value;
  EXPECT_EQ(At<INT32>(eq, 8), -6);
  EXPECT_EQ(At<DWORD>(eq, 4), 40u);
  EXPECT_FLOAT_EQ(At<float>(eq, 6 * 20 + 12), 0.7f);
  EXPECT_EQ(At<DWORD>(eq, 7 * 20 + 16), 2u);
  EXPECT_EQ(At<DWORD>(eq, 8 * 20 + 16), 3u);
  auto ceq = Events('S', F::EQ15BandLib_ChannelEQ).at(0).value;
  // List 2 starts at byte 40, so its tenth gain is at 40 + 36. List 1 was not set and stays 0.
  EXPECT_EQ(At<INT32>(ceq, 40 + 0), 3);
  EXPECT_EQ(At<INT32>(ceq, 40 + 4), -2);
  EXPECT_EQ(At<INT32>(ceq, 40 + 36), 6);
  EXPECT_EQ(At<INT32>(ceq, 0), 0);
  EXPECT_EQ(At<INT32>(Events('S', F::BassManagerLib).at(1).value, 0), -12);
  auto ks = Events('S', F::KeyShifterLib).at(0);
  EXPECT_EQ(ks.id, NVParamId_KeyShifter_Key);
  EXPECT_EQ(At<INT32>(ks.value, 0), -3);
  auto vc = Events('S', F::VocalCancellationLib).at(0);
  EXPECT_EQ(vc.size, 1);
  EXPECT_EQ(vc.value[0], 0x34);
  auto av = Events('S', F::AdaptiveVolumeLib);
  ASSERT_EQ(av.size(), 2u);
  EXPECT_EQ(av[0].id, NVParamId_AdaptiveVolume_Level);
  EXPECT_EQ(av[0].value[0], 55);
  EXPECT_EQ(av[1].id, NVParamId_AdaptiveVolume_Flag);
  EXPECT_EQ(Events('S', F::ReverbLib).at(0).value, (std::vector<BYTE>{2, 5}));
}

// Checks what a notification sends after the lock, and how the enable words move when no Process
// call comes in between.
TEST_F(MFXTest, LiveChanges) {
  using namespace nv_mfxkeys;
  store.SetDword(PKEY_RENDER_EQ_ENABLE, 1);
  store.SetDword(PKEY_RENDER_KEYSHIFT_ENABLE, 1);
  ASSERT_EQ(Lock(2, 2), S_OK);
  inj.log.clear();

  Change({kFamilyParametricEq, 17}, 3000);  // any band key re-sends the whole table
  auto eq = Events('S', F::EQ15BandLib_Playback);
  ASSERT_EQ(eq.size(), 1u);
  EXPECT_EQ(eq[0].size, 200);
  EXPECT_EQ(At<DWORD>(eq[0].value, 6 * 20 + 4), 3000u);

  inj.log.clear();
  // Switching off moves the word from 2 to 1, not straight to 0, so that a later Process call can
  // still fade the module out.
  Change(PKEY_RENDER_EQ_ENABLE, 0);
  EXPECT_EQ(chain->EnableWord(CPlaybackMFXLib::FXMFX_EQ), 1);
  Change(PKEY_RENDER_EQ_ENABLE, 0);  // the equaliser's word stays 1
  EXPECT_EQ(chain->EnableWord(CPlaybackMFXLib::FXMFX_EQ), 1);
  Change(PKEY_RENDER_KEYSHIFT_ENABLE, 0);
  EXPECT_EQ(chain->EnableWord(CPlaybackMFXLib::FXMFX_KEYSHIFTER), 1);
  // Unlike the equaliser, the key shifter drops to 0 on a second off notification, even though no
  // audio has been processed since the first.
  Change(PKEY_RENDER_KEYSHIFT_ENABLE, 0);
  EXPECT_EQ(chain->EnableWord(CPlaybackMFXLib::FXMFX_KEYSHIFTER), 0);
  EXPECT_TRUE(inj.log.empty());  // enable keys send nothing

  // The lock falls back to preset 1 for a missing key, but a live change falls back to 0, so the
  // bytes sent are {2, 0} and not {2, 1}.
  store.Erase(PKEY_RENDER_REVERB_PRESET);
  Change(PKEY_RENDER_REVERB_FAMILY, 2);  // preset absent here means 0
  EXPECT_EQ(Events('S', F::ReverbLib).at(0).value, (std::vector<BYTE>{2, 0}));

  Change(PKEY_RENDER_BASSMANAGER_GAIN, 12);
  EXPECT_EQ(At<INT32>(Events('S', F::BassManagerLib).at(0).value, 0), 0);

  // A live change copies the swap value as it is, whereas the lock maps a stored 1 to 2.
  Change(PKEY_RENDER_SWAP_CHANNELS, 5);
  EXPECT_EQ(chain->EnableWord(CPlaybackMFXLib::FXMFX_CHANNELSWAP), 5);

  inj.log.clear();
  // Change can't be used here because it stores a DWORD. One changed list sends a single parameter
  // holding the table, in which list 3 starts at byte 80.
  store.SetText({kFamilyChannelEq, 3}, L"4;-1");
  const PROPERTYKEY list3{kFamilyChannelEq, 3};
  chain->PropertyValueChanged(&list3, &store);
  auto ceq = Events('S', F::EQ15BandLib_ChannelEQ);
  ASSERT_EQ(ceq.size(), 1u);
  EXPECT_EQ(At<INT32>(ceq[0].value, 80), 4);
  EXPECT_EQ(At<INT32>(ceq[0].value, 84), -1);

  inj.log.clear();
  // A key the chain does not handle and a null store both return S_OK and send nothing.
  const PROPERTYKEY other{kFamilyVocal, 9};
  EXPECT_EQ(chain->PropertyValueChanged(&other, &store), S_OK);
  EXPECT_EQ(chain->PropertyValueChanged(&PKEY_RENDER_EQ_ENABLE, nullptr), S_OK);
  EXPECT_TRUE(inj.log.empty());
}

TEST(MFXChannelEqParser, Lists) {
  struct Case {
    const wchar_t* text;
    std::vector<INT32> gains;
    bool ok;
  };
  // Parsing stops at the first bad field and returns false, but keeps the gains before it: "4;x;5"
  // yields 4 and then zeros. A short list leaves the rest at 0, and more than ten fields give all
  // zeros with a true result. Leading spaces, a plus sign, text after the digits and a final
  // separator are accepted. A number outside the INT32 range is a bad field, while both limits
  // themselves pass.
  const Case cases[] = {
      {L"3;-2;0;0;0;0;0;0;0;6", {3, -2, 0, 0, 0, 0, 0, 0, 0, 6}, true},
      {L"3;-2", {3, -2, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {L"1;2;3;4;5;6;7;8;9;10;11", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {L"4;x;5", {4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {L"1;;2", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {L"", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {L" 12dB;+5;", {12, 5, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {L"1;99999999999", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {L"-2147483648;2147483647", {INT32(-2147483647 - 1), 2147483647, 0, 0, 0, 0, 0, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    // The array starts zeroed, so these cases don't tell whether a zero was written by the parser
    // or was there before.
    INT32 g[10] = {};
    EXPECT_EQ(CPlaybackMFXLib::ConvertChannelEqValueToParam10(c.text, g), c.ok);
    EXPECT_EQ(std::vector<INT32>(g, g + 10), c.gains);
  }
}

// The swap word alone does not count as something being on. Process returns S_FALSE and writes no
// output, so the swap is not applied either.
TEST_F(MFXTest, NothingOnPassesThroughEvenWithSwap) {
  store.SetDword(PKEY_RENDER_SWAP_CHANNELS, 1);
  ASSERT_EQ(Lock(6, 6), S_OK);
  EXPECT_EQ(chain->EnableWord(CPlaybackMFXLib::FXMFX_CHANNELSWAP), 2);
  std::vector<float> y;
  EXPECT_EQ(Run(Input(480), &y), S_FALSE);
  EXPECT_EQ(y[0], -7.0f);  // output untouched
}

// Channels 2 and 3, counted from 0, trade places with six outputs but not with four. The equaliser
// is on at unit gain just to keep the chain from passing the block through.
TEST_F(MFXTest, SwapAppliesWithMoreThanFourOutputs) {
  store.SetDword(PKEY_RENDER_SWAP_CHANNELS, 1);
  store.SetDword(PKEY_RENDER_EQ_ENABLE, 1);
  for (UINT32 ch : {6u, 4u}) {
    ASSERT_EQ(Lock(ch, ch), S_OK);
    std::vector<float> y;
    Run(Input(480), &y);  // the switch-on fade
    ASSERT_EQ(Run(Input(480), &y), S_OK);
    const bool swapped = ch > 4;
    EXPECT_NEAR(y[100 * ch + 2], swapped ? 0.4f : 0.3f, 1e-6f) << ch;
    EXPECT_NEAR(y[100 * ch + 3], swapped ? 0.3f : 0.4f, 1e-6f) << ch;
    EXPECT_NEAR(y[100 * ch + 1], 0.2f, 1e-6f);
  }
}

// The processing order differs from the order of Init at the lock: vocal cancellation and key
// shift run first, and the equalisers come after the reverb.
TEST_F(MFXTest, SlotsRunInOrderWithScratchWhileOn) {
  for (const PROPERTYKEY& k : {PKEY_RENDER_EQ_ENABLE, PKEY_RENDER_CHANNELEQ_ENABLE, PKEY_RENDER_KEYSHIFT_ENABLE,
                               PKEY_RENDER_VOCALCANCEL_ENABLE, PKEY_RENDER_REVERB_ENABLE,
                               PKEY_RENDER_BASSMANAGER_ENABLE, PKEY_RENDER_ADAPTIVEVOLUME_ENABLE})
    store.SetDword(k, 1);
  ASSERT_EQ(Lock(2, 2), S_OK);
  inj.log.clear();
  std::vector<float> y;
  ASSERT_EQ(Run(Input(480), &y), S_OK);
  std::vector<std::string> order;
  for (const auto& e : inj.log) {
    ASSERT_EQ(e.kind, 'P');
    EXPECT_TRUE(e.scratch);
    EXPECT_EQ(e.frames, 480u);
    order.push_back(e.module);
  }
  EXPECT_EQ(order, (std::vector<std::string>{Name(F::VocalCancellationLib), Name(F::KeyShifterLib),
                                             Name(F::ReverbLib), Name(F::EQ15BandLib_Playback),
                                             Name(F::EQ15BandLib_ChannelEQ), Name(F::BassManagerLib),
                                             Name(F::AdaptiveVolumeLib)}));
  // A module's status is not the chain's: the block the modules processed in place is the output.
  for (HRESULT status : {S_FALSE, E_UNEXPECTED}) {
    inj[F::AdaptiveVolumeLib]->processResult = status;
    // Adaptive volume runs last and the others have unit gain, so 0.1 must come out as 0.05 even
    // when this module reports a failure.
    inj[F::AdaptiveVolumeLib]->gain = 0.5f;
    EXPECT_EQ(Run(Input(480), &y), S_OK) << status;
    EXPECT_NEAR(y[2 * 100], 0.05f, 1e-5f) << status;
  }
}

TEST_F(MFXTest, ModuleTurnedOnCrossFadesTheWholeCall) {
  store.SetDword(PKEY_RENDER_EQ_ENABLE, 1);
  ASSERT_EQ(Lock(2, 2), S_OK);
  inj[F::ReverbLib]->gain = 3.0f;
  std::vector<float> y;
  // The first call after the lock contains the equaliser's own switch-on fade. The second gives
  // the steady 0.1 that the reverb's fade starts from.
  Run(Input(480), &y);
  Run(Input(480), &y);
  EXPECT_NEAR(y[0], 0.1f, 1e-6f);
  Change(PKEY_RENDER_REVERB_ENABLE, 1);
  ASSERT_EQ(Run(Input(480), &y), S_OK);
  for (UINT32 i : {0u, 239u, 479u}) {
    // The weight reaches exactly 1 on the last frame. Going from 0.1 to 0.3, frame 0 gives about
    // 0.1004, frame 239 gives 0.2 and frame 479 gives 0.3, so the next call continues without a
    // step.
    const float w = (i + 1) / 480.0f;
    EXPECT_NEAR(y[2 * i], (1 - w) * 0.1f + w * 0.3f, 1e-5f) << i;
  }
  Run(Input(480), &y);  // no fade on the next call
  EXPECT_NEAR(y[0], 0.3f, 1e-6f);
}

// Two fades overlap here: the module ramps its own output to its input while the chain blends that
// result towards the dry copy. The module gets one last call, its word goes to 0, and the chain
// then passes through.
TEST_F(MFXTest, EqualiserTurnedOffFadesToItsInputAndThenStops) {
  store.SetDword(PKEY_RENDER_EQ_ENABLE, 1);
  ASSERT_EQ(Lock(2, 2), S_OK);
  inj[F::EQ15BandLib_Playback]->gain = 2.0f;
  std::vector<float> y;
  Run(Input(480), &y);
  Run(Input(480), &y);
  EXPECT_NEAR(y[0], 0.2f, 1e-6f);
  Change(PKEY_RENDER_EQ_ENABLE, 0);
  inj.log.clear();
  ASSERT_EQ(Run(Input(480), &y), S_OK);
  ASSERT_EQ(inj.log.size(), 1u);
  EXPECT_FALSE(inj.log[0].scratch);  // no scratch while switching off
  EXPECT_EQ(chain->EnableWord(CPlaybackMFXLib::FXMFX_EQ), 0);
  for (UINT32 i : {0u, 100u, 479u}) {
    // At frame 100 the module has come down from 0.2 to about 0.179, and the chain's weight of
    // 101/480 brings the output to about 0.162. Both ramps end at 1, so frame 479 equals the
    // input.
    const float r = i / 479.0f;          // module's own fade into its input
    const float moduleOut = (1 - r) * 0.2f + r * 0.1f;
    const float w = (i + 1) / 480.0f;    // chain fade towards the dry copy
    EXPECT_NEAR(y[2 * i], w * 0.1f + (1 - w) * moduleOut, 1e-5f) << i;
  }
  EXPECT_EQ(Run(Input(480), &y), S_FALSE);  // nothing on any more
}

// A ramp of the form i / (frames - 1), as in the test above, would be 0/0 for a single frame. The
// call must still land on the input with finite samples. The reverb stays on so that the chain
// keeps running.
TEST_F(MFXTest, OneFrameSwitchOffEndsOnTheInput) {
  store.SetDword(PKEY_RENDER_KEYSHIFT_ENABLE, 1);
  store.SetDword(PKEY_RENDER_REVERB_ENABLE, 1);
  ASSERT_EQ(Lock(2, 2), S_OK);
  inj[F::KeyShifterLib]->gain = 2.0f;
  std::vector<float> y;
  Run(Input(480), &y);
  Change(PKEY_RENDER_KEYSHIFT_ENABLE, 0);
  ASSERT_EQ(Run(Input(1), &y), S_OK);
  EXPECT_NEAR(y[0], 0.1f, 1e-6f);
  EXPECT_TRUE(std::isfinite(y[1]));
}

TEST_F(MFXTest, DifferentChannelCountsConvertWithThePassThroughWeights) {
  store.SetDword(PKEY_RENDER_EQ_ENABLE, 1);
  ASSERT_EQ(Lock(6, 2), S_OK);
  const std::vector<float> lv = {0.1f, 0.05f, 0.2f, 0.1f, 0.3f, -0.1f};
  std::vector<float> y;
  Run(Input(480, lv), &y);
  ASSERT_EQ(Run(Input(480, lv), &y), S_OK);
  // The third and fourth inputs go to both sides at 0.707, so m is 0.2121. Left becomes 0.1 +
  // 0.2121 + 0.3 = 0.6121 and right 0.05 + 0.2121 - 0.1 = 0.1621.
  const float m = 0.707f * (0.2f + 0.1f);
  EXPECT_NEAR(y[200], 0.1f + m + 0.3f, 1e-5f);   // the centre is folded in, not dropped
  EXPECT_NEAR(y[201], 0.05f + m - 0.1f, 1e-5f);
  // The modules run over the input channels.
  ASSERT_EQ(Lock(6, 2), S_OK);
  EXPECT_EQ(static_cast<UINT32>(Events('I', F::EQ15BandLib_Playback).at(0).in.nChannels), 6u);
}

// A failed module Init does not fail the lock. The slot is skipped for parameters and processing
// until a later lock succeeds, and with no other module on, the chain passes through although the
// enable key is set.
TEST_F(MFXTest, ModuleWhoseInitFailedNeverRuns) {
  store.SetDword(PKEY_RENDER_EQ_ENABLE, 1);
  inj[F::EQ15BandLib_Playback]->initResult = E_FAIL;
  ASSERT_EQ(Lock(2, 2), S_OK);
  EXPECT_TRUE(Events('S', F::EQ15BandLib_Playback).empty());  // no parameters after a failed Init
  std::vector<float> y;
  EXPECT_EQ(Run(Input(480), &y), S_FALSE);
  EXPECT_TRUE(Events('P', F::EQ15BandLib_Playback).empty());
  // Ready again after a later lock that succeeds; a failing later lock stops it again.
  inj[F::EQ15BandLib_Playback]->initResult = S_OK;
  ASSERT_EQ(Lock(2, 2), S_OK);
  EXPECT_EQ(Run(Input(480), &y), S_OK);
  inj[F::EQ15BandLib_Playback]->initResult = E_OUTOFMEMORY;
  Lock(2, 2);
  EXPECT_EQ(Run(Input(480), &y), S_FALSE);
}

// The bass manager holds the output at 0.2. If switching off the unready equaliser started a fade
// towards the dry input, frame 240 would drop to about 0.15.
TEST_F(MFXTest, EqualiserThatNeverRanStartsNoFadeWhenSwitchedOff) {
  store.SetDword(PKEY_RENDER_EQ_ENABLE, 1);
  store.SetDword(PKEY_RENDER_BASSMANAGER_ENABLE, 1);
  inj[F::EQ15BandLib_Playback]->initResult = E_FAIL;
  ASSERT_EQ(Lock(2, 2), S_OK);
  inj[F::BassManagerLib]->gain = 2.0f;
  std::vector<float> y;
  Run(Input(480), &y);
  Change(PKEY_RENDER_EQ_ENABLE, 0);
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(Run(Input(480), &y), S_OK);
    for (UINT32 i : {0u, 240u, 479u}) EXPECT_NEAR(y[2 * i], 0.2f, 1e-6f) << k << " " << i;  // no dip to the input
  }
  EXPECT_EQ(chain->EnableWord(CPlaybackMFXLib::FXMFX_EQ), 0);
}

// More than eight channels on either side puts the chain in bypass: the lock returns S_OK but
// initialises no module. A later lock within the limit ends the bypass.
TEST_F(MFXTest, MoreThanEightChannelsBypass) {
  store.SetDword(PKEY_RENDER_EQ_ENABLE, 1);
  EXPECT_EQ(Lock(12, 12), S_OK);
  EXPECT_TRUE(chain->Bypassed());
  EXPECT_TRUE(inj.log.empty());
  std::vector<float> y;
  EXPECT_EQ(Run(Input(64), &y), S_FALSE);
  EXPECT_EQ(y[0], -7.0f);
  EXPECT_EQ(Lock(2, 10), S_OK);
  EXPECT_TRUE(chain->Bypassed());
  EXPECT_EQ(Lock(2, 2), S_OK);
  EXPECT_FALSE(chain->Bypassed());
}

TEST_F(MFXTest, NonFiniteInputNeverLeavesNonFinite) {
  store.SetDword(PKEY_RENDER_EQ_ENABLE, 1);
  ASSERT_EQ(Lock(2, 2), S_OK);
  // Ordinary samples become about 1e34 and still fit a float, so the overflow comes from the
  // sample at the input limit.
  inj[F::EQ15BandLib_Playback]->gain = 1e35f;
  std::vector<float> x = Input(480);
  x[10] = std::numeric_limits<float>::quiet_NaN();
  x[11] = std::numeric_limits<float>::infinity();
  x[300] = -std::numeric_limits<float>::infinity();
  x[301] = kNvInputLimit;  // times 1e35 overflows inside the module
  std::vector<float> y;
  // Repeating the call covers the switch-on fade as well as the steady state, and would reveal a
  // bad value carried over from one call to the next.
  for (int k = 0; k < 3; ++k) {
    Run(x, &y);
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST_F(MFXTest, RateWithoutAPlanRunsModulesOnNoFrames) {
  store.SetDword(PKEY_RENDER_EQ_ENABLE, 1);
  // 32000 Hz has no conversion plan. The modules are still initialised at 48000, but the frame
  // limit stays at the stream's 320 instead of becoming 480.
  ASSERT_EQ(Lock(2, 2, 32000, 320), S_OK);
  EXPECT_EQ(chain->WorkingRate(), 48000u);
  EXPECT_EQ(chain->MaxFrames(), 320u);
  EXPECT_EQ(static_cast<UINT32>(Events('I', F::EQ15BandLib_Playback).at(0).in.nSamplesPerSec), 48000u);
  inj.log.clear();
  std::vector<float> y;
  Run(Input(320), &y);
  ASSERT_EQ(Run(Input(320), &y), S_OK);
  EXPECT_EQ(Events('P', F::EQ15BandLib_Playback).at(0).frames, 0u);
  EXPECT_NEAR(y[0], 0.1f, 1e-6f);  // the effects do not apply; the audio still flows
}

TEST_F(MFXTest, SilenceReachesModulesAsTheOffset) {
  store.SetDword(PKEY_RENDER_EQ_ENABLE, 1);
  ASSERT_EQ(Lock(2, 2), S_OK);
  inj.log.clear();
  std::vector<float> y;
  Run(std::vector<float>(960, 0.0f), &y);
  // Zero samples arrive at the module as a tiny positive value near 1e-12, far above the range of
  // denormal floats.
  EXPECT_EQ(Events('P', F::EQ15BandLib_Playback).at(0).first, 9.99999996e-13f);
}

TEST_F(MFXTest, BridgedModulesGetTheWorkingRateAndCount) {
  store.SetDword(PKEY_RENDER_EQ_ENABLE, 1);
  ASSERT_EQ(Lock(2, 2, 96000, 960), S_OK);
  // 960 frames at 96 kHz last as long as 480 at 48 kHz, so both the announced maximum and the
  // count per call are halved, while the output keeps 960 frames.
  EXPECT_EQ(chain->MaxFrames(), 480u);
  auto init = Events('I', F::EQ15BandLib_Playback).at(0);
  EXPECT_EQ(static_cast<UINT32>(init.in.nSamplesPerSec), 48000u);
  EXPECT_EQ(init.maxFrames, 480u);
  inj.log.clear();
  std::vector<float> y;
  ASSERT_EQ(Run(Input(960), &y), S_OK);
  EXPECT_EQ(Events('P', F::EQ15BandLib_Playback).at(0).frames, 480u);
  EXPECT_EQ(y.size(), 1920u);  // fades, limiter and interleave at the call's count
  EXPECT_NE(y[1919], -7.0f);
}

TEST_F(MFXTest, BridgedEqualiserSwitchOffKeepsTheOtherModules) {
  // At a bridged rate the equaliser's input exists only at the working rate, so
  // the chain fades to its own input only when nothing else stays on.
  store.SetDword(PKEY_RENDER_EQ_ENABLE, 1);
  store.SetDword(PKEY_RENDER_KEYSHIFT_ENABLE, 1);
  ASSERT_EQ(Lock(2, 2, 96000, 960), S_OK);
  inj[F::KeyShifterLib]->gain = 3.0f;
  std::vector<float> y;
  // Four calls let the switch-on fade and the bridge's filters settle. What ripple remains is
  // covered by the wider tolerance of 1e-3.
  for (int k = 0; k < 4; ++k) Run(Input(960), &y);
  EXPECT_NEAR(y[2 * 959], 0.3f, 1e-3f);
  Change(PKEY_RENDER_EQ_ENABLE, 0);
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(Run(Input(960), &y), S_OK);
    // The equaliser has unit gain, so dropping it must leave 0.3 in place. A fade to the chain's
    // input would pull the level towards 0.1 and also lose the key shifter.
    for (UINT32 i : {0u, 480u, 959u}) EXPECT_NEAR(y[2 * i], 0.3f, 1e-3f) << k << " " << i;
  }
  // The equaliser as the last module: the call ends on the chain's input, which
  // the pass-through then continues.
  Change(PKEY_RENDER_EQ_ENABLE, 1);
  Change(PKEY_RENDER_KEYSHIFT_ENABLE, 0);
  for (int k = 0; k < 4; ++k) Run(Input(960), &y);
  Change(PKEY_RENDER_EQ_ENABLE, 0);
  ASSERT_EQ(Run(Input(960), &y), S_OK);
  EXPECT_NEAR(y[2 * 959], 0.1f, 1e-6f);
  EXPECT_EQ(Run(Input(960), &y), S_FALSE);
}

TEST_F(MFXTest, NoOldAudioWhenAModuleSwitchesOnAfterPassThrough) {
  // The bridge's filters, remainders and queues are cleared while blocks pass
  // through, so a module switched on later starts from the new input only.
  store.SetDword(PKEY_RENDER_EQ_ENABLE, 1);
  // One rate below the working rate and two above it, with 10 ms blocks of 80, 960 and 1764
  // frames.
  for (UINT32 rate : {8000u, 96000u, 176400u}) {
    SCOPED_TRACE(rate);
    const UINT32 n = rate / 100;
    ASSERT_EQ(Lock(2, 2, rate, n), S_OK);
    Change(PKEY_RENDER_EQ_ENABLE, 1);
    std::vector<float> loud(2 * n), silence(2 * n, 0.0f), y;
    for (UINT32 i = 0; i < n; ++i) loud[2 * i] = loud[2 * i + 1] = 0.9f * std::sin(0.3f * i);
    for (int k = 0; k < 5; ++k) Run(loud, &y);
    Change(PKEY_RENDER_EQ_ENABLE, 0);
    // This call carries out the switch-off. The silent calls after it must return S_FALSE, which
    // shows that the modules are bypassed before the equaliser is turned on again.
    Run(loud, &y);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(Run(silence, &y), S_FALSE);
    Change(PKEY_RENDER_EQ_ENABLE, 1);
    ASSERT_EQ(Run(silence, &y), S_OK);
    // Anything left from the 0.9 tone would far exceed this limit, while the tiny offset added to
    // silence stays well below it.
    for (float v : y) ASSERT_LT(std::fabs(v), 1e-6f);
  }
}

TEST_F(MFXTest, BridgedSwitchOffWaitsForACallWithWorkingFrames) {
  store.SetDword(PKEY_RENDER_KEYSHIFT_ENABLE, 1);
  store.SetDword(PKEY_RENDER_EQ_ENABLE, 1);
  ASSERT_EQ(Lock(2, 2, 96000, 960), S_OK);
  inj[F::KeyShifterLib]->gain = 2.0f;
  std::vector<float> y, out;
  for (int k = 0; k < 4; ++k) Run(Input(960), &y);
  Change(PKEY_RENDER_KEYSHIFT_ENABLE, 0);
  ASSERT_EQ(Run(Input(1), &y), S_OK);  // one frame at 96 kHz: no working frame yet
  // With no working frame the module had nothing to fade over, so the word has to stay at 1.
  // Setting it to 0 here would cut the module off and make the output jump from 0.2 to 0.1.
  EXPECT_EQ(chain->EnableWord(CPlaybackMFXLib::FXMFX_KEYSHIFTER), 1);
  out.push_back(y[0]);
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(Run(Input(960), &y), S_OK);
    for (UINT32 i = 0; i < 960; ++i) out.push_back(y[2 * i]);
  }
  EXPECT_EQ(chain->EnableWord(CPlaybackMFXLib::FXMFX_KEYSHIFTER), 0);
  // From 0.2 down to the input's 0.1 along the module's fade, without a step.
  double worst = 0;
  for (std::size_t i = 1; i < out.size(); ++i) worst = std::fmax(worst, std::fabs(out[i] - out[i - 1]));
  // The fade drops 0.1 over 480 working frames, about 0.0002 per frame, so the limit leaves room
  // for filter ripple but catches a jump.
  EXPECT_LT(worst, 0.002);
  EXPECT_NEAR(out.back(), 0.1f, 1e-3f);
}

// All other slots are empty here, and Init in SetUp still succeeds because one module is enough.
class MFXAiSlotTest : public MFXTest {
 protected:
  MFXAiSlotTest() : MFXTest({F::AIEffectLib}) {}
};

TEST_F(MFXAiSlotTest, AiSlotKeysAndItsProcessResult) {
  store.SetDword(PKEY_RENDER_AI_EFFECT_ENABLE, 1);
  store.SetDword(PKEY_RENDER_AI_DUMP_ENABLE, 1);
  store.SetDword(PKEY_RENDER_AI_NR_LEVEL, 30);
  store.SetDword(PKEY_RENDER_AI_PARAM80, 7);
  ASSERT_EQ(Lock(2, 2), S_OK);
  auto sets = Events('S', F::AIEffectLib);
  ASSERT_EQ(sets.size(), 3u);  // the param-80 key is not read at the lock
  EXPECT_EQ(sets[0].id, NVParamId_AI_Mode);
  EXPECT_EQ(sets[0].size, 1);
  EXPECT_EQ(sets[0].value[0], 4);
  EXPECT_EQ(sets[1].id, NVParamId_AI_RenderDumpEnable);
  EXPECT_EQ(sets[2].id, NVParamId_AI_NRLevel);
  EXPECT_EQ(At<DWORD>(sets[2].value, 0), 30u);
  inj.log.clear();
  // Notifies directly because the value was already stored before the lock. The DWORD 7 is sent as
  // the float 7.0.
  chain->PropertyValueChanged(&PKEY_RENDER_AI_PARAM80, &store);
  auto p80 = Events('S', F::AIEffectLib).at(0);
  EXPECT_EQ(p80.id, NVParamId_AI_Param80);
  EXPECT_EQ(At<float>(p80.value, 0), 7.0f);
  std::vector<float> y;
  inj[F::AIEffectLib]->processResult = S_FALSE;
  EXPECT_EQ(Run(Input(480), &y), S_OK);  // the AI step's status is not the chain's
  auto proc = Events('P', F::AIEffectLib);
  ASSERT_EQ(proc.size(), 1u);
  // This slot gets no scratch buffer even while it is on, unlike the slots in
  // SlotsRunInOrderWithScratchWhileOn.
  EXPECT_FALSE(proc[0].scratch);
}

}  // namespace
