// A registrar for registry scripts and the type-library registration.
//
// Script syntax (a subset of the usual .rgs form; tokens are separated by white
// space, names and texts may be quoted with '...' where '' stands for one quote):
//
//   script    := root*
//   root      := ROOTKEY '{' key* '}'
//   ROOTKEY   := HKCR | HKEY_CLASSES_ROOT | HKLM | HKEY_LOCAL_MACHINE
//              | HKCU | HKEY_CURRENT_USER | HKU | HKEY_USERS
//   key       := [ 'NoRemove' | 'ForceRemove' | 'Delete' ] name [ '=' value ] [ '{' item* '}' ]
//   item      := key | 'val' name '=' value
//   value     := 's' text          REG_SZ
//              | 'e' text          REG_EXPAND_SZ
//              | 'd' number        REG_DWORD (decimal, or hex with 0x; a quoted number is fine)
//              | 'b' hex           REG_BINARY (pairs of hex digits)
//   name      := bare token (a '{' followed by more characters is a name, e.g. {GUID}) | quoted
//
// "key = value" sets the key's default value. Replacements: %NAME% in any name
// or text becomes the replacement's value ("%%" is one '%'); an unknown %NAME%
// fails the script with DISP_E_EXCEPTION. The resource runner adds "MODULE"
// (full path of the module) and "MODULE_RAW" (the same path).
//
// Registering: ForceRemove deletes the key and its subtree first, then writes it;
// Delete deletes the key and its subtree and writes nothing; other keys are
// opened or created, values written. Unregistering: NoRemove keeps the key and
// processes what is inside it (deleting the values named there); Delete does
// nothing; every other key is processed inside, then deleted with its subtree
// when it was ForceRemove, else deleted only when no subkey is left. A key that
// does not exist is skipped. The parse is complete before anything is written:
// a syntax error changes nothing and gives DISP_E_EXCEPTION.
//
// Not for the real-time thread.
#pragma once

#include "platform/wincompat.h"

struct NvRegReplacement {
  LPCWSTR key;    // without the percent signs, e.g. L"APPID"
  LPCWSTR value;  // e.g. L"{...}"
};

// Runs a script given as text.
HRESULT NvRunRegistryScript(LPCWSTR script, bool bRegister, const NvRegReplacement* replacements, size_t count);
// Runs a resource of type "REGISTRY" (UTF-8 or ANSI text, or UTF-16 with a byte
// order mark) of the given module, adding "MODULE" and "MODULE_RAW".
HRESULT NvRunRegistryScriptResource(HMODULE module, UINT resourceId, bool bRegister,
                                    const NvRegReplacement* replacements, size_t count);

// Registers the type library TYPELIB <index> of the module (LoadTypeLibEx + RegisterTypeLib).
HRESULT NvRegisterTypeLib(HMODULE module, UINT index = 1);
// Removes its registration (UnRegisterTypeLib with the library's own id, version, locale and kind).
HRESULT NvUnRegisterTypeLib(HMODULE module, UINT index = 1);

// The full path of the module (no more than MAX_PATH characters); false on failure.
bool NvGetModulePath(HMODULE module, wchar_t* path, size_t capacity);
