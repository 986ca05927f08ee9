// Diagnostics switches and debug lines. The Windows form reads the registry and
// writes to the debugger output; the native form keeps switches in a small table
// that tests fill and hands debug lines to an optional sink.
#include "apo/Diagnostics.h"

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
