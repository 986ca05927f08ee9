// The APO objects through the DLL: initialisation, formats, locking, pass-through.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "NvTestHost.h"

using namespace nvhost;

namespace {
std::vector<float> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = d(rng);
  return x;
}
}  // namespace

TEST(Apo, EveryClassAndRecordSizePassesAudioThrough) {
  for (ApoClass cls : kAllClasses) {
    for (UINT32 size : {56u, 80u, 88u}) {
      SCOPED_TRACE(testing::Message() << Info(cls).name << " record " << size);
      Apo apo;
      ASSERT_EQ(apo.Create(cls), S_OK);
      InitOptions o;
      o.recordSize = size;
      ASSERT_TRUE(SUCCEEDED(apo.Initialize(o)));
      ASSERT_EQ(apo.Lock(Format::Float(2, 48000), Format::Float(2, 48000), 480), S_OK);
      const std::vector<float> in = Noise(480 * 2, 7);
      Block b = apo.Process(in);
      EXPECT_EQ(b.frames, 480u);
      EXPECT_EQ(b.flags, static_cast<UINT32>(BUFFER_VALID));
      EXPECT_TRUE(b.guardIntact);
      EXPECT_EQ(b.out, in);
      EXPECT_EQ(apo.Unlock(), S_OK);
      EXPECT_EQ(apo.ReleaseAll(), 0u);
    }
  }
}
