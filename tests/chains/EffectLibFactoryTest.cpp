/*
 * Checks the contract of CreateEffectLib: which interface ids it accepts, what it leaves in the
 * out pointer, and how many references the caller then owns.
 */
#include <gtest/gtest.h>

#include "chains/IAPOCommon.h"

namespace {
const IID* const kChainIds[] = {&IID_IPlaybackEFXLib, &IID_IPlaybackMFXLib, &IID_IPlaybackSFXLib,
                                &IID_IRecordingEFXLib, &IID_IRecordingMFXLib};
// IAudioSessionEvents, which the capture chains implement but do not hand out.
const IID kSessionEvents = {0x24918acc, 0x64b3, 0x37c1, {0x8c, 0xa9, 0x74, 0xa6, 0x6e, 0x99, 0x57, 0xa8}};
}

TEST(CreateEffectLib, RefusesNullOutAndForeignIds) {
  EXPECT_EQ(CreateEffectLib(IID_IPlaybackEFXLib, nullptr), E_POINTER);
  const IID someOther = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  // IID_IAPOCommon is refused here although the chains answer it in QueryInterface: it does not
  // say which chain to build.
  for (const IID* iid : {&IID_IUnknown, &IID_IAPOCommon, &someOther}) {
    // Starts as a non-null dummy, so the null check below proves that the failing call itself
    // cleared the pointer.
    IAPOCommon* chain = reinterpret_cast<IAPOCommon*>(0x1);
    EXPECT_EQ(CreateEffectLib(*iid, &chain), E_INVALIDARG);
    EXPECT_EQ(chain, nullptr);
  }
}

// Each chain id builds its chain: one reference, the common COM answers.
TEST(CreateEffectLib, EachChainIdBuildsItsChain) {
  for (const IID* iid : kChainIds) {
    IAPOCommon* chain = reinterpret_cast<IAPOCommon*>(0x1);
    ASSERT_EQ(CreateEffectLib(*iid, &chain), S_OK);
    ASSERT_NE(chain, nullptr);
    void* own = nullptr;
    void* common = nullptr;
    ASSERT_EQ(chain->QueryInterface(*iid, &own), S_OK);
    ASSERT_EQ(chain->QueryInterface(IID_IAPOCommon, &common), S_OK);
    EXPECT_EQ(own, common);
    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(chain->QueryInterface(kSessionEvents, &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
    // Gives back the two references the successful QueryInterface calls took; the creation
    // reference remains, so the final Release must return 0.
    chain->Release();
    chain->Release();
    GUID* list = reinterpret_cast<GUID*>(0x1);
    UINT count = 7;
    EXPECT_EQ(chain->GetEffectList(&list, &count, nullptr), S_OK);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);
    // Init has not been called on this chain, and the answer is E_PENDING even with null formats.
    EXPECT_EQ(chain->IsInputFormatSupported(nullptr, nullptr, nullptr), E_PENDING);
    EXPECT_EQ(chain->Release(), 0u);
  }
}
