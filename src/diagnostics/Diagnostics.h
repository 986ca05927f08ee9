// Diagnostics switches and debug lines.
//
// Switches are REG_DWORD values under HKLM "Software\Norvale\APOLog" (64-bit
// view); absent or unreadable means off. Each object reads its own switches once,
// when it is initialised. Debug lines go to the debugger output as
// "[NV][APO][L:%d] - %s". None of this may be called on the real-time path.
#pragma once

#include "platform/wincompat.h"

#if !defined(_WIN32)
struct HKEY__;
using HKEY = HKEY__*;
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))
#endif

inline constexpr const wchar_t* kNvApoLogKey = L"Software\\Norvale\\APOLog";

// Reads one DWORD value; 0 when the key or value cannot be read.
DWORD RegReadDword(HKEY root, LPCWSTR subkey, LPCWSTR value);
// Writes the value as REG_DWORD 0.
LONG RegResetDword(HKEY root, LPCWSTR subkey, LPCWSTR value);

// Writes one debug line for a caller that has tested its own switch.
void NvLog(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void NvLogW(int line, const wchar_t* format, ...);

#if !defined(_WIN32)
// Native test hooks: the native form has no registry. A switch set here reads back
// through RegReadDword under the APOLog key; a sink receives every debug line.
void NvTestSetSwitch(LPCWSTR name, DWORD value);
void NvTestClearSwitches();
using NvDebugLineSink = void (*)(const wchar_t* line);
void NvTestSetDebugLineSink(NvDebugLineSink sink);
#endif

// Debug lines naming a processing mode ("LogProcessingMode===> m_CurrentAPOMode: ...")
// and a property key ("===> PROPERTYKEY: {GUID},pid"). Nothing calls them; they are
// kept for diagnosing by hand.
void LogProcessingMode(REFGUID mode);
void LogPropertyKey(const PROPERTYKEY& key);

#if defined(_WIN32)
// Writes the trace event "TraceLog" of the provider "NVAPO_Effect" when a consumer
// listens at the verbose level (defined by the DLL, which owns the provider).
void NvTraceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif

// One diagnostics switch under the APOLog key.
inline bool NvReadSwitch(LPCWSTR name) { return RegReadDword(HKEY_LOCAL_MACHINE, kNvApoLogKey, name) != 0; }
