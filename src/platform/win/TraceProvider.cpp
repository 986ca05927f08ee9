/*
 * Builds self-describing trace events by hand and sends them through the Event* calls. Register
 * prepares the traits and metadata blobs once and keeps them in the provider object. WriteTraceLog
 * then points descriptors at those blobs and at the message. Until Register has succeeded, writing
 * does nothing and reports success.
 */
#include "platform/win/TraceProvider.h"

#include <cstring>
#include <cwchar>

namespace {

constexpr EVENT_INFO_CLASS kEventProviderSetTraits = static_cast<EVENT_INFO_CLASS>(2);
constexpr ULONG kTypeProviderTraits = 2;
constexpr ULONG kTypeEventMetadata = 1;
constexpr UCHAR kChannelTraceLogging = 11;
constexpr BYTE kInTypeUnicodeString = 1;

void PutU16(BYTE* p, size_t v) {
  p[0] = static_cast<BYTE>(v & 0xFF);
  p[1] = static_cast<BYTE>((v >> 8) & 0xFF);
}

}  // namespace

size_t NvTraceBuildProviderTraits(const char* providerName, BYTE* out, size_t capacity) {
  if (!providerName || !out) return 0;
  size_t name = std::strlen(providerName) + 1;
  size_t size = 2 + name;
  // The size must also fit the 16-bit field at the front of the blob.
  if (size > capacity || size > 0xFFFF) return 0;
  PutU16(out, size);
  std::memcpy(out + 2, providerName, name);
  return size;
}

size_t NvTraceBuildEventMetadata(const char* eventName, const char* fieldName, BYTE* out, size_t capacity) {
  if (!eventName || !fieldName || !out) return 0;
  size_t ev = std::strlen(eventName) + 1;
  size_t field = std::strlen(fieldName) + 1;
  // Size field, tag byte, both names with their zeros, type byte: "TraceLog" and "Message" give 2
  // + 1 + 9 + 8 + 1 = 21.
  size_t size = 2 + 1 + ev + field + 1;
  if (size > capacity || size > 0xFFFF) return 0;
  PutU16(out, size);
  out[2] = 0;  // no tags
  std::memcpy(out + 3, eventName, ev);
  std::memcpy(out + 3 + ev, fieldName, field);
  out[3 + ev + field] = kInTypeUnicodeString;
  return size;
}

// The descriptors store addresses only, so all three buffers must stay valid until the event is
// written.
void NvTraceFillDescriptors(EVENT_DATA_DESCRIPTOR (&d)[3], const BYTE* traits, size_t traitsSize, const BYTE* metadata,
                            size_t metadataSize, const wchar_t* message) {
  const wchar_t* text = message ? message : L"";
  EventDataDescCreate(&d[0], traits, static_cast<ULONG>(traitsSize));
  // Set after EventDataDescCreate, which clears this field.
  d[0].Reserved = kTypeProviderTraits;
  EventDataDescCreate(&d[1], metadata, static_cast<ULONG>(metadataSize));
  d[1].Reserved = kTypeEventMetadata;
  EventDataDescCreate(&d[2], text, static_cast<ULONG>((std::wcslen(text) + 1) * sizeof(wchar_t)));
}

EVENT_DESCRIPTOR NvTraceEventDescriptor(UCHAR level, ULONGLONG keyword) {
  EVENT_DESCRIPTOR e{};
  e.Channel = kChannelTraceLogging;
  e.Level = level;
  e.Keyword = keyword;
  return e;
}

ULONG CNvTraceProvider::Register() {
  // A second registration would overwrite the first handle, which could then no longer be
  // unregistered.
  if (m_hReg) return ERROR_SUCCESS;
  m_cbTraits = NvTraceBuildProviderTraits(m_pszName, m_traits, sizeof(m_traits));
  m_cbMeta = NvTraceBuildEventMetadata("TraceLog", "Message", m_meta, sizeof(m_meta));
  REGHANDLE h = 0;
  ULONG err = EventRegister(&m_guid, nullptr, nullptr, &h);
  if (err != ERROR_SUCCESS) return err;
  m_hReg = h;
  // Skipped if the blob could not be built; Register still succeeds, but WriteTraceLog then writes
  // nothing.
  if (m_cbTraits) EventSetInformation(m_hReg, kEventProviderSetTraits, m_traits, static_cast<ULONG>(m_cbTraits));
  return ERROR_SUCCESS;
}

void CNvTraceProvider::Unregister() {
  if (!m_hReg) return;
  EventUnregister(m_hReg);
  // Makes a repeated call do nothing and lets Register run again.
  m_hReg = 0;
}

bool CNvTraceProvider::IsEnabled(UCHAR level, ULONGLONG keyword) const {
  return m_hReg != 0 && EventProviderEnabled(m_hReg, level, keyword) != FALSE;
}

ULONG CNvTraceProvider::WriteTraceLog(const wchar_t* message) {
  if (!IsEnabled(kTraceLogLevel, kTraceLogKeyword) || !m_cbTraits || !m_cbMeta) return ERROR_SUCCESS;
  EVENT_DATA_DESCRIPTOR d[3];
  NvTraceFillDescriptors(d, m_traits, m_cbTraits, m_meta, m_cbMeta, message);
  EVENT_DESCRIPTOR e = NvTraceEventDescriptor(kTraceLogLevel, kTraceLogKeyword);
  return EventWriteTransfer(m_hReg, &e, nullptr, nullptr, 3, d);
}
