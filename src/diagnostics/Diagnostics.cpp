// Diagnostics switches and debug lines. The Windows form reads the registry and
// writes to the debugger output; the native form keeps switches in a small table
// that tests fill and hands debug lines to an optional sink.
#include "diagnostics/Diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>

#if defined(_WIN32)

DWORD RegReadDword(HKEY root, LPCWSTR subkey, LPCWSTR value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, subkey, 0, nullptr, 0, KEY_READ | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return 0;
  DWORD data = 0;
  DWORD size = sizeof(data);
  LONG rc = RegQueryValueExW(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? data : 0;
}

LONG RegResetDword(HKEY root, LPCWSTR subkey, LPCWSTR value) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(root, subkey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD zero = 0;
  RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof(zero));
  return RegCloseKey(key);
}

static void NvWriteDebugLine(const wchar_t* line) { OutputDebugStringW(line); }

#else  // native

#include <map>
#include <mutex>
#include <string>

namespace {
std::mutex g_switchMutex;
std::map<std::wstring, DWORD>& Switches() {
  static std::map<std::wstring, DWORD> table;
  return table;
}
std::wstring SwitchName(LPCWSTR subkey, LPCWSTR value) {
  return std::wstring(subkey ? subkey : L"") + L"\\" + (value ? value : L"");
}
NvDebugLineSink g_sink = nullptr;
}  // namespace

DWORD RegReadDword(HKEY, LPCWSTR subkey, LPCWSTR value) {
  std::lock_guard<std::mutex> lock(g_switchMutex);
  auto it = Switches().find(SwitchName(subkey, value));
  return it == Switches().end() ? 0 : it->second;
}

LONG RegResetDword(HKEY, LPCWSTR subkey, LPCWSTR value) {
  std::lock_guard<std::mutex> lock(g_switchMutex);
  Switches()[SwitchName(subkey, value)] = 0;
  return 0;
}

void NvTestSetSwitch(LPCWSTR name, DWORD value) {
  std::lock_guard<std::mutex> lock(g_switchMutex);
  Switches()[SwitchName(kNvApoLogKey, name)] = value;
}

void NvTestClearSwitches() {
  std::lock_guard<std::mutex> lock(g_switchMutex);
  Switches().clear();
}

void NvTestSetDebugLineSink(NvDebugLineSink sink) { g_sink = sink; }

static void NvWriteDebugLine(const wchar_t* line) {
  if (NvDebugLineSink sink = g_sink) sink(line);
}

#endif

namespace {
constexpr int kMessageChars = 1024;
constexpr int kLineChars = 1024;
constexpr int kWideChars = 2048;
constexpr int kMessageCharsW = 2000;
constexpr int kLineCharsW = 2032;

// Formats into a fixed buffer; text that does not fit is cut, the buffer always ends with a zero.
void FormatCut(char* buf, int size, const char* format, va_list args) {
  int n = std::vsnprintf(buf, static_cast<size_t>(size), format ? format : "", args);
  if (n < 0) buf[0] = 0;
  buf[size - 1] = 0;
}
void FormatCutW(wchar_t* buf, int size, const wchar_t* format, va_list args) {
  int n = std::vswprintf(buf, static_cast<size_t>(size), format ? format : L"", args);
  // vswprintf fails on overflow and leaves the buffer unspecified: keep what was formatted, cut.
  if (n < 0) buf[size - 1] = 0;
  buf[size - 1] = 0;
}

// ANSI code page to UTF-16 into a buffer as large as the conversion is allowed to write.
void Widen(const char* text, wchar_t (&wide)[kWideChars]) {
#if defined(_WIN32)
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, kWideChars);
  if (n <= 0) wide[0] = 0;
  wide[kWideChars - 1] = 0;
#else
  int i = 0;
  for (; i < kWideChars - 1 && text[i]; ++i) wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  wide[i] = 0;
#endif
}
}  // namespace

void NvLog(int line, const char* format, ...) {
  char message[kMessageChars];
  va_list args;
  va_start(args, format);
  FormatCut(message, kMessageChars, format, args);
  va_end(args);

  char text[kLineChars];
  int n = std::snprintf(text, sizeof(text), "[NV][APO][L:%d] - %s", line, message);
  if (n < 0) text[0] = 0;
  text[kLineChars - 1] = 0;

  wchar_t wide[kWideChars];
  Widen(text, wide);
  NvWriteDebugLine(wide);
}

void NvLogW(int line, const wchar_t* format, ...) {
  wchar_t message[kMessageCharsW];
  message[0] = 0;
  va_list args;
  va_start(args, format);
  FormatCutW(message, kMessageCharsW, format, args);
  va_end(args);

  wchar_t text[kLineCharsW];
  text[0] = 0;
  int n = std::swprintf(text, kLineCharsW, L"[NV][APO][L:%d] - %ls", line, message);
  if (n < 0) text[kLineCharsW - 1] = 0;
  NvWriteDebugLine(text);
}

namespace {
struct NamedMode {
  GUID id;
  const char* name;
};
constexpr NamedMode kModes[] = {
    {{0x9E90EA20, 0xB493, 0x4FD1, {0xA1, 0xA8, 0x7E, 0x13, 0x61, 0xA9, 0x56, 0xCF}}, "AUDIO_SIGNALPROCESSINGMODE_RAW"},
    {{0xC18E2F7E, 0x933D, 0x4965, {0xB7, 0xD1, 0x1E, 0xEF, 0x22, 0x8D, 0x2A, 0xF3}}, "AUDIO_SIGNALPROCESSINGMODE_DEFAULT"},
    {{0xFC1CFC9B, 0xB9D6, 0x4CFA, {0xB5, 0xE0, 0x4B, 0xB2, 0x16, 0x68, 0x78, 0xB2}}, "AUDIO_SIGNALPROCESSINGMODE_SPEECH"},
    {{0x98951333, 0xB9CD, 0x48B1, {0xA0, 0xA3, 0xFF, 0x40, 0x68, 0x2D, 0x73, 0xF7}},
     "AUDIO_SIGNALPROCESSINGMODE_COMMUNICATIONS"},
    {{0x4780004E, 0x7133, 0x41D8, {0x8C, 0x74, 0x66, 0x0D, 0xAD, 0xD2, 0xC0, 0xEE}}, "AUDIO_SIGNALPROCESSINGMODE_MEDIA"},
    {{0xB26FEB0D, 0xEC94, 0x477C, {0x94, 0x94, 0xD1, 0xAB, 0x8E, 0x75, 0x3F, 0x6E}}, "AUDIO_SIGNALPROCESSINGMODE_MOVIE"},
};
}  // namespace

void LogProcessingMode(REFGUID mode) {
  for (const NamedMode& m : kModes) {
    if (IsEqualGUID(mode, m.id)) {
      NvLog(__LINE__, "LogProcessingMode===> m_CurrentAPOMode: %s", m.name);
      return;
    }
  }
  NvLog(__LINE__, "LogProcessingMode===> m_CurrentAPOMode: Unknown");
}

void LogPropertyKey(const PROPERTYKEY& key) {
#if defined(_WIN32)
  LPOLESTR text = nullptr;
  if (FAILED(StringFromCLSID(key.fmtid, &text)) || !text) {
    NvLog(__LINE__, "LogPropertyKey[Error] StringFromCLSID return failure.!");
    return;
  }
  NvLogW(__LINE__, L"===> PROPERTYKEY: %ls,%d", text, static_cast<int>(key.pid));
  CoTaskMemFree(text);
#else
  const GUID& g = key.fmtid;
  wchar_t text[40];
  std::swprintf(text, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  NvLogW(__LINE__, L"===> PROPERTYKEY: %ls,%d", text, static_cast<int>(key.pid));
#endif
}
