// Settings of apo-render: NAME=VALUE or {format id},property id=VALUE, checked
// against the stages' key catalog (the value's kind and range, and that the
// chosen class reads the key), and the --list output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "chains/KeyCatalog.h"
#include "platform/win/ApoAbi.h"

struct Setting {
  std::string name;  // catalog name, e.g. "parametric-eq.band1.gain"
  PROPERTYKEY key{};
  nv_catalog::ValueKind kind = nv_catalog::ValueKind::Unsigned;
  uint32_t number = 0;  // Switch, Unsigned, Signed (two's complement)
  std::wstring text;    // Text
  const nv_catalog::KeyRow* row = nullptr;  // the catalog row the key belongs to
};

// "{F5ACD66C-F8FC-49F7-B756-1749ACB1A375},1".
std::string KeyText(const PROPERTYKEY& key);

// Parses one KEY=VALUE argument for the stage ("PlaybackMFX" ...). False with a
// message naming the setting when the key is malformed, read by no class or not
// by this one, or the value is missing, of the wrong kind or out of range.
bool ParseSetting(const std::string& arg, const char* stage, Setting* out, std::string* error);

// Writes every stage's settings (or only the named stage's) with kind, range and meaning.
void ListSettings(FILE* f, const char* stage);
