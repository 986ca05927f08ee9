// A TraceLogging-style event provider written with the plain Event* calls.
//
// The provider is registered with EventRegister (no callback), its traits are
// set with EventSetInformation (class 2, provider traits); EventProviderEnabled
// tells whether a consumer listens. Events carry the provider traits and the
// event metadata as the first two data descriptors (types 2 and 1), then the
// fields. Blob layouts (byte-packed, little-endian, UTF-8 names with a zero):
//   traits:   u16 total size, provider name
//   metadata: u16 total size, u8 0 (no tags), event name, field name, u8 1 (UTF-16 string)
//
// Register/Unregister belong to process attach and detach; WriteTraceLog may be
// called from any non-real-time thread.
#pragma once

#include "platform/wincompat.h"

#include <evntprov.h>

// Writes the traits blob; returns its size, 0 when it does not fit or is larger than 65535.
size_t NvTraceBuildProviderTraits(const char* providerName, BYTE* out, size_t capacity);
// Writes the metadata blob of an event with one zero-terminated UTF-16 field.
size_t NvTraceBuildEventMetadata(const char* eventName, const char* fieldName, BYTE* out, size_t capacity);
// Fills the three descriptors of such an event: traits (type 2), metadata (type 1), the string with its zero.
void NvTraceFillDescriptors(EVENT_DATA_DESCRIPTOR (&d)[3], const BYTE* traits, size_t traitsSize, const BYTE* metadata,
                            size_t metadataSize, const wchar_t* message);
// The descriptor of a "TraceLog"-style event: channel 11, the level and keyword, all else 0.
EVENT_DESCRIPTOR NvTraceEventDescriptor(UCHAR level, ULONGLONG keyword);

class CNvTraceProvider {
 public:
  static constexpr UCHAR kTraceLogLevel = 5;  // verbose
  static constexpr ULONGLONG kTraceLogKeyword = 0;

  // name: the provider name (UTF-8, kept by pointer); id: the provider id. No work at load time.
  constexpr CNvTraceProvider(const char* name, const GUID& id) : m_pszName(name), m_guid(id) {}
  CNvTraceProvider(const CNvTraceProvider&) = delete;
  CNvTraceProvider& operator=(const CNvTraceProvider&) = delete;

  // EventRegister, then the traits. Returns EventRegister's error code (0 on success).
  ULONG Register();
  // EventUnregister when registered.
  void Unregister();
  bool IsRegistered() const { return m_hReg != 0; }
  // A consumer has enabled the provider for this level and keyword.
  bool IsEnabled(UCHAR level, ULONGLONG keyword) const;
  // Writes the event "TraceLog" (level 5, keyword 0) with the field "Message",
  // only when enabled. Returns the EventWriteTransfer code, or 0 when nothing was written.
  ULONG WriteTraceLog(const wchar_t* message);

  const BYTE* Traits() const { return m_traits; }
  size_t TraitsSize() const { return m_cbTraits; }
  const BYTE* TraceLogMetadata() const { return m_meta; }
  size_t TraceLogMetadataSize() const { return m_cbMeta; }

 private:
  const char* m_pszName;
  GUID m_guid;
  REGHANDLE m_hReg = 0;
  BYTE m_traits[128] = {};
  size_t m_cbTraits = 0;
  BYTE m_meta[64] = {};
  size_t m_cbMeta = 0;
};
