// Trace provider: the bytes of the traits and metadata blobs and the event's descriptors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/win/TraceProvider.h"

namespace {

// Compares the trace provider's binary output byte by byte with blobs put together by hand. Bytes
// copies a raw buffer into a vector and Expected builds its counterpart, so a mismatch shows in
// one comparison. The blob tests call the builder functions directly, with buffers that fit and
// buffers one byte short; the last test takes a provider through writing, registering and
// unregistering.
std::vector<BYTE> Bytes(const BYTE* p, size_t n) { return std::vector<BYTE>(p, p + n); }

// Joins head, a, b and tail, with the terminator kept after each string. A null b is left out
// entirely, while an empty one would still add its terminator.
std::vector<BYTE> Expected(std::initializer_list<BYTE> head, const char* a, const char* b, std::initializer_list<BYTE> tail) {
  std::vector<BYTE> v(head);
  v.insert(v.end(), a, a + std::strlen(a) + 1);
  if (b) v.insert(v.end(), b, b + std::strlen(b) + 1);
  v.insert(v.end(), tail);
  return v;
}

TEST(TraceBlobs, ProviderTraits) {
  BYTE buf[64];
  size_t n = NvTraceBuildProviderTraits("NVAPO_Effect", buf, sizeof(buf));
  // Two size bytes, 12 characters and the terminator; the size, low byte first, counts itself,
  // hence {15, 0}.
  ASSERT_EQ(n, 15u) << "name length + 3";
  EXPECT_EQ(Bytes(buf, n), Expected({15, 0}, "NVAPO_Effect", nullptr, {}));
  EXPECT_EQ(NvTraceBuildProviderTraits("NVAPO_Effect", buf, 14), 0u) << "does not fit";
}

TEST(TraceBlobs, EventMetadata) {
  BYTE buf[64];
  size_t n = NvTraceBuildEventMetadata("TraceLog", "Message", buf, sizeof(buf));
  // Two size bytes, one zero byte, 9 and 8 bytes for the terminated names, and one type byte: 21.
  ASSERT_EQ(n, 21u) << "both name lengths + 6";
  EXPECT_EQ(Bytes(buf, n), Expected({21, 0, 0}, "TraceLog", "Message", {1}));
  EXPECT_EQ(NvTraceBuildEventMetadata("TraceLog", "Message", buf, 20), 0u);
}

TEST(TraceBlobs, DescriptorsAndEvent) {
  BYTE traits[32], meta[32];
  size_t nt = NvTraceBuildProviderTraits("P", traits, sizeof(traits));
  size_t nm = NvTraceBuildEventMetadata("E", "F", meta, sizeof(meta));
  const wchar_t* msg = L"hello";
  // The order is fixed: traits, event metadata, then the message.
  EVENT_DATA_DESCRIPTOR d[3];
  NvTraceFillDescriptors(d, traits, nt, meta, nm, msg);
  EXPECT_EQ(d[0].Ptr, reinterpret_cast<ULONGLONG>(traits));
  EXPECT_EQ(d[0].Size, nt);
  // Only the low byte holds the descriptor's type: 2 marks provider metadata, 1 event metadata.
  EXPECT_EQ(d[0].Reserved & 0xFF, 2u);
  EXPECT_EQ(d[1].Ptr, reinterpret_cast<ULONGLONG>(meta));
  EXPECT_EQ(d[1].Size, nm);
  EXPECT_EQ(d[1].Reserved & 0xFF, 1u);
  EXPECT_EQ(d[2].Ptr, reinterpret_cast<ULONGLONG>(msg));
  // "hello" with its terminator is 6 wide characters of 2 bytes.
  EXPECT_EQ(d[2].Size, 12u) << "2 x (length + 1)";
  EXPECT_EQ(d[2].Reserved, 0u);

  EVENT_DESCRIPTOR e = NvTraceEventDescriptor(5, 0);
  EXPECT_EQ(e.Channel, 11);
  EXPECT_EQ(e.Level, 5);
  EXPECT_EQ(e.Keyword, 0u);
  EXPECT_EQ(e.Id, 0);
  EXPECT_EQ(e.Version, 0);
  EXPECT_EQ(e.Opcode, 0);
  EXPECT_EQ(e.Task, 0);
}

TEST(TraceProvider, RegisterWriteUnregister) {
  // {7B2C9E44-1F3A-4C5D-8E6F-9A0B1C2D3E4F}
  static constexpr GUID kId = {0x7b2c9e44, 0x1f3a, 0x4c5d, {0x8e, 0x6f, 0x9a, 0x0b, 0x1c, 0x2d, 0x3e, 0x4f}};
  static CNvTraceProvider provider("NVTest_Provider", kId);
  // Writing too early returns 0 as well, so callers need not check for registration first.
  EXPECT_EQ(provider.WriteTraceLog(L"before registration"), 0u) << "nothing is written unregistered";
  EXPECT_EQ(provider.Register(), 0u);
  EXPECT_TRUE(provider.IsRegistered());
  // 15 characters plus 3 give 18.
  EXPECT_EQ(Bytes(provider.Traits(), provider.TraitsSize()), Expected({18, 0}, "NVTest_Provider", nullptr, {}));
  EXPECT_EQ(Bytes(provider.TraceLogMetadata(), provider.TraceLogMetadataSize()),
            Expected({21, 0, 0}, "TraceLog", "Message", {1}));
  EXPECT_EQ(provider.WriteTraceLog(L"no listener under Wine"), 0u);
  provider.Unregister();
  EXPECT_FALSE(provider.IsRegistered());
  // A second call must be harmless.
  provider.Unregister();
}

}  // namespace
