/*
 * Checks a single yes-or-no decision by rewriting one key in an in-memory store and varying the
 * mode GUID, so the order of the writes matters.
 */
#include <gtest/gtest.h>

#include "FakePropertyStore.h"
#include "chains/AreSystemEffectsEnabled.h"

namespace {
const PROPERTYKEY kDisableSysFx = {{0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 5};
const GUID kRaw = {0x9E90EA20, 0xB493, 0x4FD1, {0xA1, 0xA8, 0x7E, 0x13, 0x61, 0xA9, 0x56, 0xCF}};
const GUID kDefault = {0xC18E2F7E, 0x933D, 0x4965, {0xB7, 0xD1, 0x1E, 0xEF, 0x22, 0x8D, 0x2A, 0xF3}};

// Fails the read but still initialises the variant, so a caller may clear it. This separates a
// failed read, which turns effects off, from an absent key, which leaves them on.
class FailingStore : public FakePropertyStore {
 public:
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY, PROPVARIANT* pv) override {
    PropVariantInit(pv);
    return E_FAIL;
  }
};
}  // namespace

// The endpoint's switch and the mode together: a read failure or a set switch turns effects off.
TEST(AreSystemEffectsEnabled, SwitchAndModeTogether) {
  FakePropertyStore store;
  EXPECT_TRUE(AreSystemEffectsEnabled(&store, kDefault)) << "absent key";
  EXPECT_FALSE(AreSystemEffectsEnabled(&store, kRaw));
  store.SetDword(kDisableSysFx, 0);
  EXPECT_TRUE(AreSystemEffectsEnabled(&store, kDefault));
  store.SetDword(kDisableSysFx, 1);
  EXPECT_FALSE(AreSystemEffectsEnabled(&store, kDefault));
  // Replaces the DWORD 1 that had just switched effects off, so the same key now holds a value of
  // the wrong type.
  store.SetText(kDisableSysFx, L"1");
  EXPECT_TRUE(AreSystemEffectsEnabled(&store, kDefault)) << "only a VT_UI4 value switches effects off";
  EXPECT_TRUE(AreSystemEffectsEnabled(&store, GUID{})) << "any mode but RAW";
  FailingStore failing;
  EXPECT_FALSE(AreSystemEffectsEnabled(&failing, kDefault));
  EXPECT_FALSE(AreSystemEffectsEnabled(nullptr, kDefault));
}
