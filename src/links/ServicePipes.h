// The named pipes of the two local services.
//
// A test program that runs stand-in services sets a suffix of its own before it
// opens anything, so that programs running side by side (and the DLL in other
// processes) never reach each other's stand-ins.
#pragma once

#include "platform/wincompat.h"

enum class NvServicePipe {
  RvcAudio,    // voice conversion: audio blocks and setting texts
  TsrAudio,    // AI render: audio blocks
  TsrSetting,  // AI render: setting texts
};

// The full path of the pipe, "//./pipe/..." with the suffix appended.
// Valid until the next NvSetServicePipeSuffix.
const wchar_t* NvServicePipePath(NvServicePipe which);

// Test hook: appends suffix (at most 31 characters; null or "" for none) to every name.
void NvSetServicePipeSuffix(const wchar_t* suffix);

// The deadline of one exchange with a service: ms, or the floor when that is longer.
DWORD NvServiceDeadline(DWORD ms);
// Test hook: no exchange deadline is shorter than floorMs (0, the default, keeps
// them as they are), so stand-in services on a loaded test machine answer in time.
void NvSetServiceDeadlineFloor(DWORD floorMs);
