/*
 * Checks how diagnostics switches are read and how log lines are built. The switch test runs on
 * every platform through SetSwitch and Remove, which edit the real registry on Windows and call
 * the NvTest hooks elsewhere. The log line test is built only off Windows, where a sink copies
 * each line into g_lastLine for comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/Diagnostics.h"

namespace {
#if defined(_WIN32)
// Takes type and size so a test can store something other than a DWORD. A failed ASSERT_EQ leaves
// only this helper, and the calling test runs on.
void SetRaw(LPCWSTR name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kNvApoLogKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}
void Remove(LPCWSTR name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kNvApoLogKey, 0, KEY_WRITE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, name);
    RegCloseKey(key);
  }
}
void SetSwitch(LPCWSTR name, DWORD v) { SetRaw(name, REG_DWORD, &v, sizeof(v)); }
#else
void SetSwitch(LPCWSTR name, DWORD v) { NvTestSetSwitch(name, v); }
// Ignores the name, so a test can't remove one switch by itself here.
void Remove(LPCWSTR) { NvTestClearSwitches(); }
#endif
}  // namespace

TEST(Diagnostics, SwitchesReadAsStoredAndAbsentAsOff) {
  // A value left in the registry by an interrupted run would break the absent case.
  Remove(L"OutputDebugString_SpineTest");
  EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, kNvApoLogKey, L"OutputDebugString_SpineTest"), 0u);
  EXPECT_FALSE(NvReadSwitch(L"OutputDebugString_SpineTest"));
  // 2 rather than 1 shows the number comes back whole and still counts as on.
  SetSwitch(L"OutputDebugString_SpineTest", 2);
  EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, kNvApoLogKey, L"OutputDebugString_SpineTest"), 2u);
  EXPECT_TRUE(NvReadSwitch(L"OutputDebugString_SpineTest"));
  EXPECT_EQ(RegResetDword(HKEY_LOCAL_MACHINE, kNvApoLogKey, L"OutputDebugString_SpineTest"), 0);
  EXPECT_FALSE(NvReadSwitch(L"OutputDebugString_SpineTest"));
  Remove(L"OutputDebugString_SpineTest");
}

#if defined(_WIN32)
TEST(Diagnostics, ValueLongerThanFourBytesReadsAsOff) {
  // Both 32-bit halves are 1, so a read cut to four bytes would give 1, not 0.
  const ULONGLONG wide = 0x0000000100000001ull;
  SetRaw(L"DumpInput_SpineTest", REG_QWORD, &wide, sizeof(wide));
  EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, kNvApoLogKey, L"DumpInput_SpineTest"), 0u);
  Remove(L"DumpInput_SpineTest");
}
#else
namespace {
std::wstring g_lastLine;
void Capture(const wchar_t* line) { g_lastLine = line; }
}  // namespace

TEST(Diagnostics, DebugLineHasPrefixAndLongMessagesAreCut) {
  NvTestSetDebugLineSink(&Capture);
  NvLog(42, "value %d %s", 7, "ok");
  EXPECT_EQ(g_lastLine, L"[NV][APO][L:42] - value 7 ok");
  const std::string longText(2000, 'x');
  NvLog(7, "%s", longText.c_str());
  // The 17-character prefix counts towards the limit, leaving 1006 of the 2000 x's.
  EXPECT_EQ(g_lastLine.size(), 1023u);
  EXPECT_EQ(g_lastLine.substr(0, 17), L"[NV][APO][L:7] - ");
  EXPECT_EQ(g_lastLine.find_first_not_of(L'x', 17), std::wstring::npos);
  NvLogW(3, L"key %ls,%d", L"{abc}", 5);
  EXPECT_EQ(g_lastLine, L"[NV][APO][L:3] - key {abc},5");
  const GUID raw = {0x9E90EA20, 0xB493, 0x4FD1, {0xA1, 0xA8, 0x7E, 0x13, 0x61, 0xA9, 0x56, 0xCF}};
  LogProcessingMode(raw);
  EXPECT_NE(g_lastLine.find(L"LogProcessingMode===> m_CurrentAPOMode: AUDIO_SIGNALPROCESSINGMODE_RAW"), std::wstring::npos);
  LogProcessingMode(GUID{});
  EXPECT_NE(g_lastLine.find(L"m_CurrentAPOMode: Unknown"), std::wstring::npos);
  LogPropertyKey(PROPERTYKEY{raw, 5});
  EXPECT_NE(g_lastLine.find(L"===> PROPERTYKEY: {9E90EA20-B493-4FD1-A1A8-7E1361A956CF},5"), std::wstring::npos);
  NvTestSetDebugLineSink(nullptr);
}
#endif
