/*
 * Turns registry script text into a tree of nodes, then walks that tree to write or remove keys
 * and values. Text comes in directly or from a module resource, which is first decoded to UTF-16
 * and given the module path as a replacement. Both ways meet in RunScript, where Parser builds the
 * whole tree before RegisterNode or UnregisterNode touches the registry. The walk stops at the
 * first registry error, and steps already done stay done. The type-library functions at the end
 * stand apart and share only NvGetModulePath with the rest.
 */
#include "platform/win/Registrar.h"

#include <oleauto.h>

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

// A key takes one prefix word at most: the token after it is the name, so "ForceRemove Delete"
// force-removes a key called Delete.
enum class KeyMode { Normal, NoRemove, ForceRemove, Delete };

struct Value {
  // Tells a key without a default value from one whose default value is an empty string.
  bool present = false;
  DWORD type = REG_SZ;
  // The exact bytes handed to RegSetValueExW, for strings including the terminating zero.
  std::vector<BYTE> data;
};

struct Node {
  bool isValue = false;  // a "val" line
  KeyMode mode = KeyMode::Normal;
  std::wstring name;
  Value value;  // the key's default value, or the named value
  // Stays empty for a value node. Script order is kept, since both walks visit the children in it.
  std::vector<Node> children;
};

struct Root {
  HKEY hkey;
  std::vector<Node> keys;
};

struct Token {
  std::wstring text;
  bool quoted = false;
  bool Is(const wchar_t* s) const {
    // Quoting takes away a token's syntactic meaning, so '}' or 'Delete' in quotes can serve as a
    // name.
    if (quoted) return false;
    size_t n = std::wcslen(s);
    if (text.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::towlower(text[i]) != std::towlower(s[i])) return false;
    return true;
  }
};

class Parser {
 public:
  Parser(LPCWSTR script, const NvRegReplacement* repl, size_t count) : m_p(script), m_repl(repl), m_count(count) {}

  bool Parse(std::vector<Root>& roots) {
    Token t;
    while (Next(t)) {
      Root r{};
      if (!RootKey(t, r.hkey)) return false;
      if (!Expect(L"{")) return false;
      if (!Items(r.keys, false)) return false;
      roots.push_back(std::move(r));
    }
    // Next returns false both at the end of the text and on a bad token, and only this flag tells
    // them apart. It also catches a bad token met by Peek in Items, which goes on as if the
    // optional part were absent.
    return !m_bError;
  }

 private:
  // Cuts one token, then expands its replacements. Because expansion comes after the cut, a path
  // with spaces put in for %MODULE% stays one token. A bare token runs to the next white space, so
  // a brace counts as syntax only when it stands alone.
  bool Next(Token& t) {
    if (m_bHavePeek) {
      t = m_peek;
      m_bHavePeek = false;
      return true;
    }
    while (*m_p && std::iswspace(*m_p)) ++m_p;
    if (!*m_p) return false;
    t = Token{};
    std::wstring raw;
    if (*m_p == L'\'') {
      t.quoted = true;
      ++m_p;
      for (;;) {
        if (!*m_p) {
          m_bError = true;
          return false;
        }
        if (*m_p == L'\'') {
          // A doubled quote is text and a single one ends the token: 'it''s' yields it's.
          if (m_p[1] == L'\'') {
            raw += L'\'';
            m_p += 2;
            continue;
          }
          ++m_p;
          break;
        }
        raw += *m_p++;
      }
    } else {
      while (*m_p && !std::iswspace(*m_p)) raw += *m_p++;
    }
    if (!Replace(raw, t.text)) {
      m_bError = true;
      return false;
    }
    return true;
  }

  // Holds one token of lookahead, which the following Next hands out before it reads more text.
  // The flag is set only after Next succeeds, so a failed read leaves nothing to hand out.
  bool Peek(Token& t) {
    if (!m_bHavePeek) {
      if (!Next(m_peek)) return false;
      m_bHavePeek = true;
    }
    t = m_peek;
    return true;
  }

  bool Expect(const wchar_t* s) {
    Token t;
    return Next(t) && t.Is(s);
  }

  // Expands in one pass and does not scan inserted values again, so a percent sign inside a path
  // does no harm. With X = 1, "a%%b%X%" becomes "a%b1". A percent sign without a partner fails the
  // token.
  bool Replace(const std::wstring& in, std::wstring& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] != L'%') {
        out += in[i];
        continue;
      }
      size_t end = in.find(L'%', i + 1);
      if (end == std::wstring::npos) return false;
      if (end == i + 1) {
        out += L'%';
        i = end;
        continue;
      }
      std::wstring name = in.substr(i + 1, end - i - 1);
      const NvRegReplacement* hit = nullptr;
      // The search ignores case and stops at the first match, so earlier entries win over later
      // ones with the same key.
      for (size_t k = 0; k < m_count && !hit; ++k)
        if (m_repl[k].key && _wcsicmp(m_repl[k].key, name.c_str()) == 0) hit = &m_repl[k];
      if (!hit || !hit->value) return false;
      out += hit->value;
      i = end;
    }
    return true;
  }

  static bool RootKey(const Token& t, HKEY& h) {
    if (t.Is(L"HKCR") || t.Is(L"HKEY_CLASSES_ROOT")) h = HKEY_CLASSES_ROOT;
    else if (t.Is(L"HKLM") || t.Is(L"HKEY_LOCAL_MACHINE")) h = HKEY_LOCAL_MACHINE;
    else if (t.Is(L"HKCU") || t.Is(L"HKEY_CURRENT_USER")) h = HKEY_CURRENT_USER;
    else if (t.Is(L"HKU") || t.Is(L"HKEY_USERS")) h = HKEY_USERS;
    else return false;
    return true;
  }

  // Items up to the closing brace of the enclosing block.
  bool Items(std::vector<Node>& out, bool allowValues) {
    Token t;
    for (;;) {
      if (!Next(t)) return false;  // missing '}'
      if (t.Is(L"}")) return true;
      if (t.Is(L"{") || t.Is(L"=")) return false;
      Node n;
      if (t.Is(L"val")) {
        // Directly under a root key only keys are allowed; values need an enclosing key block.
        if (!allowValues) return false;
        n.isValue = true;
        if (!Next(t) || (!t.quoted && (t.Is(L"{") || t.Is(L"}") || t.Is(L"=")))) return false;
        n.name = t.text;
        if (!Expect(L"=") || !ParseValue(n.value)) return false;
        out.push_back(std::move(n));
        continue;
      }
      if (t.Is(L"NoRemove")) n.mode = KeyMode::NoRemove;
      else if (t.Is(L"ForceRemove")) n.mode = KeyMode::ForceRemove;
      else if (t.Is(L"Delete")) n.mode = KeyMode::Delete;
      if (n.mode != KeyMode::Normal && !Next(t)) return false;
      if (!t.quoted && (t.Is(L"{") || t.Is(L"}") || t.Is(L"="))) return false;
      // An empty name, from '' or an empty replacement, would address the parent key itself.
      if (t.text.empty()) return false;
      n.name = t.text;
      Token p;
      // A failed Peek at the end of the text is not reported here; the Next at the top of the loop
      // then finds the closing brace missing.
      if (Peek(p) && p.Is(L"=")) {
        Next(p);
        if (!ParseValue(n.value)) return false;
      }
      if (Peek(p) && p.Is(L"{")) {
        Next(p);
        if (!Items(n.children, true)) return false;
      }
      out.push_back(std::move(n));
    }
  }

  bool ParseValue(Value& v) {
    Token type, data;
    if (!Next(type) || !Next(data)) return false;
    v.present = true;
    if (type.Is(L"s") || type.Is(L"e")) {
      v.type = type.Is(L"s") ? REG_SZ : REG_EXPAND_SZ;
      const BYTE* b = reinterpret_cast<const BYTE*>(data.text.c_str());
      // The + 1 stores the terminating zero: "AB" takes 6 bytes with 2-byte characters.
      v.data.assign(b, b + (data.text.size() + 1) * sizeof(wchar_t));
      return true;
    }
    if (type.Is(L"d")) {
      const wchar_t* s = data.text.c_str();
      wchar_t* end = nullptr;
      // "0x10" gives 16 and "010" gives 10. A bare "0x" is too short for hex, is read as decimal,
      // stops at the x and is refused.
      bool hex = data.text.size() > 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'X');
      unsigned long long n = std::wcstoull(s, &end, hex ? 16 : 10);  // a leading zero is not octal
      // Trailing characters and values above 32 bits are refused; "-1" wraps to a huge number and
      // fails the range test.
      if (data.text.empty() || *end || n > 0xFFFFFFFFull) return false;
      DWORD d = static_cast<DWORD>(n);
      v.type = REG_DWORD;
      v.data.assign(reinterpret_cast<const BYTE*>(&d), reinterpret_cast<const BYTE*>(&d) + sizeof(d));
      return true;
    }
    if (type.Is(L"b")) {
      // Each byte needs two digits, so "0aFF" gives 0A FF and an odd length is refused. Empty text
      // is accepted as a value of zero bytes.
      if (data.text.size() % 2) return false;
      v.type = REG_BINARY;
      for (size_t i = 0; i < data.text.size(); i += 2) {
        wchar_t pair[3] = {data.text[i], data.text[i + 1], 0};
        // Checked first because wcstoul would also accept a sign or a leading space, as in "+1".
        if (!std::iswxdigit(pair[0]) || !std::iswxdigit(pair[1])) return false;
        v.data.push_back(static_cast<BYTE>(std::wcstoul(pair, nullptr, 16)));
      }
      return true;
    }
    return false;
  }

  // Moves through the caller's text, which is not copied and must outlive the parser.
  const wchar_t* m_p;
  const NvRegReplacement* m_repl;
  size_t m_count;
  Token m_peek;
  bool m_bHavePeek = false;
  bool m_bError = false;
};

bool NotFound(LONG err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

// Clears the subtree, then deletes the key itself if it still exists. A key that is gone at either
// step counts as success, so repeated runs work.
LONG DeleteTree(HKEY parent, const std::wstring& name) {
  LONG err = RegDeleteTreeW(parent, name.c_str());
  if (NotFound(err)) return ERROR_SUCCESS;
  if (err != ERROR_SUCCESS) return err;
  err = RegDeleteKeyW(parent, name.c_str());
  return NotFound(err) ? ERROR_SUCCESS : err;
}

LONG SetValue(HKEY key, const wchar_t* name, const Value& v) {
  return RegSetValueExW(key, name, 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
}

// Writes a key before its children, because they need its open handle as their parent. A value
// node therefore lands in the enclosing key.
LONG RegisterNode(HKEY parent, const Node& n) {
  if (n.isValue) return SetValue(parent, n.name.c_str(), n.value);
  if (n.mode == KeyMode::Delete) return DeleteTree(parent, n.name);
  if (n.mode == KeyMode::ForceRemove) {
    LONG err = DeleteTree(parent, n.name);
    // Going on after a failed delete would mix old content with the new.
    if (err != ERROR_SUCCESS) return err;
  }
  HKEY key = nullptr;
  // Opens the key if it exists, so NoRemove and Normal act alike when registering.
  LONG err = RegCreateKeyExW(parent, n.name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
  if (err != ERROR_SUCCESS) return err;
  if (n.value.present) err = SetValue(key, nullptr, n.value);
  for (size_t i = 0; err == ERROR_SUCCESS && i < n.children.size(); ++i) err = RegisterNode(key, n.children[i]);
  RegCloseKey(key);
  return err;
}

// Works from the inside out: children go first, because RegDeleteKeyW refuses a key that still has
// subkeys.
LONG UnregisterNode(HKEY parent, const Node& n) {
  if (n.isValue) {
    LONG err = RegDeleteValueW(parent, n.name.c_str());
    return NotFound(err) ? ERROR_SUCCESS : err;
  }
  // Registering created nothing for such a node, so there is nothing to undo.
  if (n.mode == KeyMode::Delete) return ERROR_SUCCESS;
  if (n.mode == KeyMode::ForceRemove) return DeleteTree(parent, n.name);
  HKEY key = nullptr;
  LONG err = RegOpenKeyExW(parent, n.name.c_str(), 0, KEY_READ | KEY_WRITE, &key);
  if (NotFound(err)) return ERROR_SUCCESS;
  if (err != ERROR_SUCCESS) return err;
  for (size_t i = 0; err == ERROR_SUCCESS && i < n.children.size(); ++i) err = UnregisterNode(key, n.children[i]);
  // Counted after the children are processed, so only keys the script did not remove remain. If A
  // holds B from the script and C from elsewhere, B goes, the count is 1 and A stays. Values are
  // not counted and go with their key.
  DWORD subkeys = 0;
  if (err == ERROR_SUCCESS && n.mode == KeyMode::Normal)
    err = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr);
  // Closed before the delete, since a deleted key lingers until its last handle is closed.
  RegCloseKey(key);
  if (err != ERROR_SUCCESS || n.mode == KeyMode::NoRemove || subkeys != 0) return err;
  err = RegDeleteKeyW(parent, n.name.c_str());
  return NotFound(err) ? ERROR_SUCCESS : err;
}

HRESULT RunScript(LPCWSTR script, bool bRegister, const NvRegReplacement* replacements, size_t count) {
  std::vector<Root> roots;
  Parser parser(script, replacements, count);
  if (!parser.Parse(roots)) return DISP_E_EXCEPTION;
  for (const Root& r : roots) {
    for (const Node& n : r.keys) {
      LONG err = bRegister ? RegisterNode(r.hkey, n) : UnregisterNode(r.hkey, n);
      if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(err);
    }
  }
  return S_OK;
}

}  // namespace

bool NvGetModulePath(HMODULE module, wchar_t* path, size_t capacity) {
  if (!path || capacity == 0) return false;
  DWORD n = GetModuleFileNameW(module, path, static_cast<DWORD>(capacity));
  // On truncation GetModuleFileNameW returns the full capacity, so the strict comparison refuses a
  // cut path.
  return n != 0 && n < capacity;
}

HRESULT NvRunRegistryScript(LPCWSTR script, bool bRegister, const NvRegReplacement* replacements, size_t count) {
  if (!script) return E_POINTER;
  if (count && !replacements) return E_POINTER;
  try {
    return RunScript(script, bRegister, replacements, count);
  } catch (...) {
    // Keeps C++ exceptions from crossing into callers that expect an HRESULT.
    return E_OUTOFMEMORY;
  }
}

HRESULT NvRunRegistryScriptResource(HMODULE module, UINT resourceId, bool bRegister,
                                    const NvRegReplacement* replacements, size_t count) {
  if (count && !replacements) return E_POINTER;
  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(resourceId), L"REGISTRY");
  if (!res) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
  HGLOBAL mem = LoadResource(module, res);
  const BYTE* bytes = mem ? static_cast<const BYTE*>(LockResource(mem)) : nullptr;
  DWORD size = SizeofResource(module, res);
  if (!bytes) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);

  wchar_t modulePath[MAX_PATH + 1] = {};
  if (!NvGetModulePath(module, modulePath, MAX_PATH + 1)) return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
  try {
    std::wstring text;
    // After the byte order mark the text is copied as 16-bit units; the division drops an odd last
    // byte.
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
      text.assign(reinterpret_cast<const wchar_t*>(bytes + 2), (size - 2) / sizeof(wchar_t));
    } else {
      const char* s = reinterpret_cast<const char*>(bytes);
      int n = static_cast<int>(size);
      if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        // Left in place, the mark would stick to the first root key name and fail the parse.
        s += 3;
        n -= 3;
      }
      UINT cp = CP_UTF8;
      // Strict decoding makes text that is not valid UTF-8 fail, which selects the ANSI code page
      // below.
      int wn = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, s, n, nullptr, 0);
      if (wn <= 0 && n > 0) {
        cp = CP_ACP;
        wn = MultiByteToWideChar(cp, 0, s, n, nullptr, 0);
      }
      if (wn < 0) wn = 0;
      text.resize(static_cast<size_t>(wn));
      if (wn) MultiByteToWideChar(cp, 0, s, n, text.data(), wn);
    }
    // The text may carry a terminating zero; the parser stops there anyway.
    std::vector<NvRegReplacement> all;
    // Placed ahead of the caller's entries, so these two names cannot be overridden. The entries
    // point into modulePath, which lives until RunScript returns.
    all.push_back({L"MODULE", modulePath});
    all.push_back({L"MODULE_RAW", modulePath});
    for (size_t i = 0; i < count; ++i) all.push_back(replacements[i]);
    return RunScript(text.c_str(), bRegister, all.data(), all.size());
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

namespace {

// Loads the type library `index` of the module (the module's path, with a backslash
// and the index after it unless index is 1) into *lib; withIndex receives that path.
HRESULT LoadModuleTypeLib(HMODULE module, UINT index, wchar_t (&withIndex)[MAX_PATH + 16], ITypeLib** lib) {
  // The 16 spare characters hold the backslash, up to ten digits and the zero after a path of at
  // most MAX_PATH characters.
  wchar_t path[MAX_PATH + 16] = {};
  if (!NvGetModulePath(module, path, MAX_PATH + 1)) return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
  if (index != 1)
    std::swprintf(withIndex, MAX_PATH + 16, L"%ls\\%u", path, index);
  else
    std::wcscpy(withIndex, path);
  // REGKIND_NONE loads without registering, so the unregister path can use this too.
  return LoadTypeLibEx(withIndex, REGKIND_NONE, lib);
}

}  // namespace

HRESULT NvRegisterTypeLib(HMODULE module, UINT index) {
  wchar_t withIndex[MAX_PATH + 16];
  ITypeLib* lib = nullptr;
  HRESULT hr = LoadModuleTypeLib(module, index, withIndex, &lib);
  if (FAILED(hr)) return hr;
  // Registers the path with its index suffix, so a later load finds the same library in the
  // module.
  hr = RegisterTypeLib(lib, withIndex, nullptr);
  lib->Release();
  return hr;
}

// Loads the library to read its identity, so the module must still be loadable when it is
// unregistered.
HRESULT NvUnRegisterTypeLib(HMODULE module, UINT index) {
  wchar_t withIndex[MAX_PATH + 16];
  ITypeLib* lib = nullptr;
  HRESULT hr = LoadModuleTypeLib(module, index, withIndex, &lib);
  if (FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  hr = lib->GetLibAttr(&attr);
  if (SUCCEEDED(hr)) {
    hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
    // The attributes belong to the library and must be given back before it is released.
    lib->ReleaseTLibAttr(attr);
  }
  lib->Release();
  return hr;
}
