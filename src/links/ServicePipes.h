// The named pipes of the two local services.
//
// A test program that runs stand-in services sets a suffix of its own before it
// opens anything, so that programs running side by side (and the DLL in other
// processes) never reach each other's stand-ins.
#pragma once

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
