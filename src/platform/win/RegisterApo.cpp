#include "platform/win/RegisterApo.h"

#include <cwchar>

namespace {

constexpr size_t kPathChars = 128;

bool RecordKeyPath(REFCLSID clsid, wchar_t (&path)[kPathChars]) {
  wchar_t id[40] = {};
  if (StringFromGUID2(clsid, id, 40) == 0) return false;
  return std::swprintf(path, kPathChars, L"%ls\\%ls", kNvApoRegistryKey, id) > 0;
}

LONG SetString(HKEY key, LPCWSTR name, const WCHAR* text, size_t maxChars) {
  wchar_t buf[257] = {};
  size_t n = wcsnlen(text, maxChars < 256 ? maxChars : 256);
  std::wmemcpy(buf, text, n);
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(buf), static_cast<DWORD>((n + 1) * sizeof(wchar_t)));
}

LONG SetDword(HKEY key, LPCWSTR name, DWORD v) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
}

}  // namespace

HRESULT UnregisterAPO(REFCLSID clsid) {
  wchar_t path[kPathChars];
  if (!RecordKeyPath(clsid, path)) return E_UNEXPECTED;
  LONG err = RegDeleteTreeW(HKEY_CLASSES_ROOT, path);
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return S_OK;
  if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(err);
  err = RegDeleteKeyW(HKEY_CLASSES_ROOT, path);
  if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(err);
  return S_OK;
}

HRESULT RegisterAPO(const APO_REG_PROPERTIES* p) {
  if (!p) return E_POINTER;
  wchar_t path[kPathChars];
  if (!RecordKeyPath(p->clsid, path)) return E_UNEXPECTED;
  HRESULT hr = UnregisterAPO(p->clsid);
  if (FAILED(hr)) return hr;

  HKEY key = nullptr;
  LONG err = RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(err);

  struct Dword {
    LPCWSTR name;
    DWORD value;
  };
  const Dword dwords[] = {
      {L"MajorVersion", p->u32MajorVersion},
      {L"MinorVersion", p->u32MinorVersion},
      {L"Flags", static_cast<DWORD>(p->Flags)},
      {L"MinInputConnections", p->u32MinInputConnections},
      {L"MaxInputConnections", p->u32MaxInputConnections},
      {L"MinOutputConnections", p->u32MinOutputConnections},
      {L"MaxOutputConnections", p->u32MaxOutputConnections},
      {L"MaxInstances", p->u32MaxInstances},
      {L"NumAPOInterfaces", p->u32NumAPOInterfaces},
  };
  err = SetString(key, L"FriendlyName", p->szFriendlyName, 256);
  if (err == ERROR_SUCCESS) err = SetString(key, L"Copyright", p->szCopyrightInfo, 256);
  for (const Dword& d : dwords)
    if (err == ERROR_SUCCESS) err = SetDword(key, d.name, d.value);
  const IID* iids = p->iidAPOInterfaceList;
  for (UINT32 i = 0; err == ERROR_SUCCESS && i < p->u32NumAPOInterfaces; ++i) {
    wchar_t name[32];
    wchar_t id[40] = {};
    std::swprintf(name, 32, L"APOInterface%u", i);
    if (StringFromGUID2(iids[i], id, 40) == 0) {
      err = ERROR_INVALID_DATA;
      break;
    }
    err = SetString(key, name, id, 40);
  }
  RegCloseKey(key);
  if (err != ERROR_SUCCESS) {
    UnregisterAPO(p->clsid);
    return HRESULT_FROM_WIN32(err);
  }
  return S_OK;
}
