/*
 * Turns a command-line setting into a property key and a checked value, and prints the settings
 * that exist. Both work from the key catalog: Entries flattens it once into a list of expanded
 * names and keys, which ParseSetting searches, while ListSettings walks the catalog rows
 * themselves to show a numbered family as one item. ParseSetting first finds the key among all
 * stages, then narrows it to the chosen stage, then checks the value by the row's kind. Refusals
 * are worded from the same row data as the listing, through RangeText.
 */
#include "SettingParser.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

using nv_catalog::KeyRow;
using nv_catalog::ValueKind;

namespace {
// Read by the APO object of every class (not by a chain): RAW mode on the 56-byte record.
constexpr KeyRow kEveryStage[] = {
    KeyRow{"disable-sysfx", NV_PKEY_AudioEndpoint_Disable_SysFx, ValueKind::Switch, 0, 1,
           "1 turns the stage's effects off (RAW mode), as the endpoint's enhancement switch does"}.Default(0),
};

// One key of the catalog with its expanded name.
struct Entry {
  // For a numbered row this is the name of one instance, while row below is shared by all
  // instances of the family.
  std::string name;
  PROPERTYKEY key;
  const KeyRow* row;
  const char* stage;  // null: every stage
};

// Puts the instance number in place of "{n}": with row.first 1, i = 2 gives 3. A name without the
// mark comes back unchanged.
std::string ExpandName(const KeyRow& row, uint32_t i) {
  std::string name = row.name;
  const size_t at = name.find("{n}");
  if (at != std::string::npos) name.replace(at, 3, std::to_string(row.first + i));
  return name;
}

// Built on the first call and not changed afterwards, so pointers to its elements, as ParseSetting
// collects them, stay valid.
const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> v;
    for (const KeyRow& row : kEveryStage) v.push_back({row.name, row.key, &row, nullptr});
    for (const nv_catalog::StageKeys& s : nv_catalog::kStages)
      for (size_t r = 0; r < s.count; ++r)
        for (uint32_t i = 0; i < s.rows[r].count; ++i)
          v.push_back({ExpandName(s.rows[r], i), nv_catalog::RowKey(s.rows[r], i), &s.rows[r], s.stage});
    return v;
  }();
  return entries;
}

bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) {
  // A GUID has no padding bytes, so comparing its memory compares its value.
  return std::memcmp(&a.fmtid, &b.fmtid, sizeof(GUID)) == 0 && a.pid == b.pid;
}

// Compares byte by byte. The casts to unsigned char matter because tolower is undefined for
// negative char values.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Gives 0..15, or -1 for a character that is no hexadecimal digit, which ParseGuid tests for.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional).
bool ParseGuid(std::string s, GUID* g) {
  // Takes the argument by value so that the braces can be cut off here; a single brace leaves 37
  // characters and fails the length test below.
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  unsigned char b[16];
  size_t k = 0;
  // Reads two digits per round, the second skipped by the extra ++i. The four required dashes
  // leave exactly 32 digits for 16 bytes, so one more dash anywhere ends the loop with k below 16
  // and the text is refused.
  for (size_t i = 0; i < 36 && k < 16; ++i) {
    if (s[i] == '-') continue;
    const int hi = Hex(s[i]), lo = i + 1 < 36 ? Hex(s[i + 1]) : -1;
    if (hi < 0 || lo < 0) return false;
    b[k++] = static_cast<unsigned char>(hi * 16 + lo);
    ++i;
  }
  if (k != 16) return false;
  // The first three fields are numbers written high digit first, so their bytes are joined by
  // value: F5 AC D6 6C becomes 0xF5ACD66C on any byte order. Data4 is a plain byte array and is
  // copied as it stands. *g is written only once the whole text has passed.
  g->Data1 = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
  g->Data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  g->Data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
  std::memcpy(g->Data4, b + 8, 8);
  return true;
}

// A whole decimal or 0x-hexadecimal integer, without overflow.
bool ParseInteger(const std::string& s, int64_t* v) {
  // strtoll would skip leading blanks, so they are refused beforehand.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  // strtoll sets errno only on overflow and does not reset it, so an old ERANGE would otherwise
  // refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(s.c_str(), &end, 0);
  // Refuses overflow, text without digits and anything after the number, such as "12dB". *v keeps
  // its value in each of these cases.
  if (errno == ERANGE || end == s.c_str() || *end != 0) return false;
  *v = n;
  return true;
}

const char* KindName(ValueKind k) {
  switch (k) {
    case ValueKind::Switch: return "switch";
    case ValueKind::Unsigned: return "number";
    case ValueKind::Signed: return "signed";
    case ValueKind::Text: return "text";
  }
  return "?";
}

// Describes the accepted values for the listing and for refusals. A text row's max is a length; a
// row with a value list shows the list, for example "0,2,4", in preference to its min and max.
std::string RangeText(const KeyRow& row) {
  char buf[64];
  if (row.kind == ValueKind::Text) {
    std::snprintf(buf, sizeof(buf), "up to %" PRId64 " chars", row.max);
    return buf;
  }
  if (row.values) {
    std::string r;
    for (uint32_t i = 0; i < row.valueCount; ++i) {
      if (i) r += ',';
      r += std::to_string(row.values[i]);
    }
    return r;
  }
  std::snprintf(buf, sizeof(buf), "%" PRId64 "..%" PRId64, row.min, row.max);
  return buf;
}

// What the stage does with a value it does not take, for the refusal.
std::string OutsideText(const KeyRow& row, int64_t v) {
  switch (row.outside) {
    case nv_catalog::Outside::Clamped:
      // Reached for a value the row does not take, so one that is not below min is reported as
      // going to max: with -20..20, 25 gives 20.
      return "the stage would use " + std::to_string(v < row.min ? row.min : row.max);
    case nv_catalog::Outside::Ignored:
      return "the stage would not send it and keep what it has";
    case nv_catalog::Outside::Refused:
      break;
  }
  return "the stage refuses it and keeps what it has";
}

// A channel-equaliser record as the chain reads it: at most ten fields separated
// by ';' (one ';' at the very end adds none), each optional blanks, an optional
// sign and digits. The chain ignores a record of more than ten fields, stops at a
// field without digits and does not read what follows the digits in a field; the
// module clamps each gain to -20..20. Empty when the record is one the chain
// reads as written, else why not.
std::string ChannelEqTextError(const std::string& text, const KeyRow& row) {
  // Starts with one field, so an empty text counts as one empty gain and is refused below, not
  // taken as a record without gains.
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == ';') fields.emplace_back();
    else fields.back().push_back(c);
  }
  // "3;-2;" splits into "3", "-2" and "", and the last is dropped, leaving two gains. An empty
  // field in the middle, as in "3;;2", stays and is refused.
  if (fields.size() > 1 && fields.back().empty()) fields.pop_back();
  if (fields.size() > 10)
    return std::to_string(fields.size()) + " gains, more than the ten bands (the chain would ignore the record)";
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    size_t k = 0;
    while (k < f.size() && std::isspace(static_cast<unsigned char>(f[k]))) ++k;
    // Marks the sign or first digit, so that the message can quote just the part the chain reads:
    // "3" from " 3 dB".
    const size_t start = k;
    if (k < f.size() && (f[k] == '+' || f[k] == '-')) ++k;
    const size_t digits = k;
    while (k < f.size() && std::isdigit(static_cast<unsigned char>(f[k]))) ++k;
    const std::string band = "gain " + std::to_string(i + 1) + " '" + f + "'";
    if (k == digits) return band + " is not a whole number (the chain would stop reading there)";
    // Blanks after the digits are harmless; anything else there means the writer meant more than
    // the chain would read.
    size_t end = k;
    while (end < f.size() && std::isspace(static_cast<unsigned char>(f[end]))) ++end;
    if (end != f.size())
      return band + " has more than a number (the chain reads only '" + f.substr(start, k - start) +
             "'; gains are separated by ';')";
    int64_t v = 0;
    // Stopping once v passes 1000000 keeps long digit strings from overflowing: 99999999999 stops
    // at 9999999, which is still far out of range.
    for (size_t d = digits; d < k && v <= 1000000; ++d) v = v * 10 + (f[d] - '0');  // decimal, as the chain reads it
    if (f[start] == '-') v = -v;
    if (v < row.min || v > row.max)
      return band + " is outside " + std::to_string(row.min) + ".." + std::to_string(row.max) +
             " dB (the stage would clamp it)";
  }
  return "";
}

// Each band's gain in a channel-equaliser record: -20..20 dB.
constexpr KeyRow kChannelEqGain{"channel-eq gain", {}, ValueKind::Signed, -20, 20, ""};
}  // namespace

// Prints the form that ParseSetting accepts as a key, so a listed key can be pasted back as an
// argument. The longest result is 49 characters and fits the buffer.
std::string KeyText(const PROPERTYKEY& key) {
  char buf[64];
  const GUID& g = key.fmtid;
  std::snprintf(buf, sizeof(buf), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X},%u", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7], static_cast<unsigned>(key.pid));
  return buf;
}

// Fills *out step by step, so its content counts only when the result is true. stage is compared
// with strcmp and must be the name of a class.
bool ParseSetting(const std::string& arg, const char* stage, Setting* out, std::string* error) {
  // Splits at the first '=', so a later one belongs to the value. An empty name is refused here.
  const size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) {
    *error = "'" + arg + "' is neither an option nor a setting (NAME=VALUE or {format id},property id=VALUE)";
    return false;
  }
  const std::string keyText = arg.substr(0, eq), value = arg.substr(eq + 1);

  // The key: a catalog name, or {format id},property id.
  const Entry* found = nullptr;
  // Collects the matches of all stages first, so that a key unknown everywhere and a key read only
  // by other classes get different messages.
  std::vector<const Entry*> matches;
  const size_t comma = keyText.rfind(',');
  // A brace or a comma marks the numeric form, so a mistyped GUID is reported as such and not as
  // an unknown name.
  if (keyText.find('{') != std::string::npos || comma != std::string::npos) {
    GUID g{};
    const std::string pidText = comma == std::string::npos ? "" : keyText.substr(comma + 1);
    int64_t pid = -1;
    if (comma == std::string::npos || !ParseGuid(keyText.substr(0, comma), &g)) {
      *error = "setting '" + keyText + "': the format id is not a GUID like {F5ACD66C-F8FC-49F7-B756-1749ACB1A375}";
      return false;
    }
    // The digit test refuses a sign, which ParseInteger would accept; the upper limit makes the
    // cast to DWORD below lossless.
    if (pidText.empty() || !std::isdigit(static_cast<unsigned char>(pidText[0])) || !ParseInteger(pidText, &pid) ||
        pid > 0xFFFFFFFFll) {
      *error = "setting '" + keyText + "': the property id must be a number from 0 to 4294967295";
      return false;
    }
    const PROPERTYKEY key{g, static_cast<DWORD>(pid)};
    for (const Entry& e : Entries())
      if (SameKey(e.key, key)) matches.push_back(&e);
  } else {
    for (const Entry& e : Entries())
      if (EqualNoCase(e.name, keyText)) matches.push_back(&e);
  }
  if (matches.empty()) {
    *error = "setting '" + keyText + "' is read by no class (--list shows the settings)";
    return false;
  }
  for (const Entry* e : matches)
    if (!e->stage || std::strcmp(e->stage, stage) == 0) found = e;
  if (!found) {
    std::string readers;
    // Every match has a stage name here, as an entry with a null stage would have set found.
    for (const Entry* e : matches) readers += (readers.empty() ? "" : ", ") + std::string(e->stage);
    *error = "setting '" + matches[0]->name + "' is read by " + readers + ", not by " + stage;
    return false;
  }

  // The value, by the key's kind.
  const KeyRow& row = *found->row;
  out->name = found->name;
  out->key = found->key;
  out->kind = row.kind;
  out->row = &row;
  if (value.empty()) {
    *error = "setting '" + out->name + "' needs a value";
    return false;
  }
  if (row.kind == ValueKind::Text) {
    // max is signed, so the size is converted to compare as signed numbers.
    if (static_cast<int64_t>(value.size()) > row.max) {
      *error = "setting '" + out->name + "': the text is longer than " + std::to_string(row.max) + " characters";
      return false;
    }
    // The only text keys are the channel-equaliser records.
    const std::string why = ChannelEqTextError(value, kChannelEqGain);
    if (!why.empty()) {
      *error = "setting '" + out->name + "': " + why;
      return false;
    }
    // Widening character by character is enough: the check above has left only digits, signs, ';'
    // and blanks.
    out->text.assign(value.begin(), value.end());
    return true;
  }
  int64_t v = 0;
  if (!ParseInteger(value, &v)) {
    *error = "setting '" + out->name + "' takes a " + (row.kind == ValueKind::Signed ? "signed " : "") +
             "whole number, not '" + value + "'";
    return false;
  }
  // Also refuses what the stage would quietly clamp or ignore, so that a run does not use another
  // value than the one typed.
  if (!row.Takes(v)) {
    if (row.kind == ValueKind::Switch)
      *error = "setting '" + out->name + "' takes 0 or 1, not " + value;
    else if (row.values)
      *error = "setting '" + out->name + "': " + value + " is not one of " + RangeText(row) + " (" + OutsideText(row, v) + ")";
    else
      *error = "setting '" + out->name + "': " + value + " is outside " + RangeText(row) + " (" + OutsideText(row, v) + ")";
    return false;
  }
  // For example, -6 is stored as 4294967290.
  out->number = static_cast<uint32_t>(v);  // a signed value keeps its two's complement
  return true;
}

// A written default goes before a numeric one; a row with neither is reported as not sent.
static std::string DefaultText(const KeyRow& row) {
  if (row.defaultText) return row.defaultText;
  if (row.hasDefault) return std::to_string(row.defaultValue);
  return "not sent";
}

// A null stage lists all classes. The keys common to every class are printed in either case, and a
// name that matches no class prints nothing more.
void ListSettings(FILE* f, const char* stage) {
  auto print = [f](const std::string& name, const KeyRow& row, const PROPERTYKEY& key) {
    std::string range = RangeText(row);
    // Refusal is the unmarked case. Text and switch rows get no note, as the outside rule is shown
    // for numbers only.
    if (row.kind != ValueKind::Text && row.kind != ValueKind::Switch) {
      if (row.outside == nv_catalog::Outside::Clamped) range += " clamped";
      else if (row.outside == nv_catalog::Outside::Ignored) range += ", others ignored";
    }
    std::fprintf(f, "  %-34s %-7s %-22s %s\n      default %s;%s %s\n", name.c_str(), KindName(row.kind), range.c_str(),
                 row.meaning, DefaultText(row).c_str(), row.atLock ? " read when the stream starts;" : "",
                 KeyText(key).c_str());
  };
  std::fprintf(f, "Every class\n");
  for (const KeyRow& row : kEveryStage) print(row.name, row, row.key);
  for (const nv_catalog::StageKeys& s : nv_catalog::kStages) {
    if (stage && std::strcmp(stage, s.stage) != 0) continue;
    std::fprintf(f, "\n%s\n", s.stage);
    for (size_t r = 0; r < s.count; ++r) {
      const KeyRow& row = s.rows[r];
      // A family is printed once under its template name, followed by the rule for its ids. With
      // first 1, count 10, id 5 and stride 3 it shows n = 1..10 and 5 + 3 x (n - 1), so n = 4 has
      // id 14.
      if (row.count == 1) {
        print(row.name, row, row.key);
      } else {
        print(std::string(row.name) + "  (n = " + std::to_string(row.first) + ".." +
                  std::to_string(row.first + row.count - 1) + ")",
              row, row.key);
        std::fprintf(f, "      property id of n: %u + %u x (n - %u)\n", static_cast<unsigned>(row.key.pid),
                     static_cast<unsigned>(row.stride), static_cast<unsigned>(row.first));
      }
    }
  }
}
