// Registry writers in the build's own Wine prefix: APO records and registry scripts.
#include <gtest/gtest.h>

#include <string>

#include "platform/win/ComModule.h"
#include "platform/win/RegApoProperties.h"
#include "platform/win/RegisterApo.h"
#include "platform/win/Registrar.h"

namespace {

// {3E9A0C41-2B7D-4F6A-9E15-5C8D7B6A4F01}
constexpr CLSID kClsid = {0x3e9a0c41, 0x2b7d, 0x4f6a, {0x9e, 0x15, 0x5c, 0x8d, 0x7b, 0x6a, 0x4f, 0x01}};
// {3E9A0C41-2B7D-4F6A-9E15-5C8D7B6A4F02}
constexpr IID kIid1 = {0x3e9a0c41, 0x2b7d, 0x4f6a, {0x9e, 0x15, 0x5c, 0x8d, 0x7b, 0x6a, 0x4f, 0x02}};
// {3E9A0C41-2B7D-4F6A-9E15-5C8D7B6A4F03}
constexpr IID kIid2 = {0x3e9a0c41, 0x2b7d, 0x4f6a, {0x9e, 0x15, 0x5c, 0x8d, 0x7b, 0x6a, 0x4f, 0x03}};

// Relative to HKEY_CLASSES_ROOT. The braces hold kClsid as text, so the two must change together.
const wchar_t kRecordKey[] = L"AudioEngine\\AudioProcessingObjects\\{3E9A0C41-2B7D-4F6A-9E15-5C8D7B6A4F01}";

// Opens the key just to see whether it can be read. Any failure counts as absent, not only a
// missing key.
bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// RRF_RT_ANY lets every type through, so the type is checked here. A missing value, one of another
// type and one longer than four bytes all give false.
bool ReadDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD* out) {
  DWORD type = 0, size = sizeof(*out);
  return RegGetValueW(root, path.c_str(), name, RRF_RT_ANY, &type, out, &size) == ERROR_SUCCESS && type == REG_DWORD;
}

// The REG_SZ value, or "<none>".
std::wstring ReadString(HKEY root, const std::wstring& path, const wchar_t* name) {
  wchar_t buf[600] = {};
  DWORD type = 0, size = sizeof(buf);
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_ANY, &type, buf, &size) != ERROR_SUCCESS) return L"<none>";
  // A marker of its own, so that a value of the wrong type is not taken for a missing one.
  if (type != REG_SZ) return L"<not REG_SZ>";
  return buf;
}

// Creates the key and any missing parents, or opens the existing key, then sets one REG_SZ value.
// ASSERT_EQ needs a void function and leaves only this helper, not the calling test.
void WriteString(HKEY root, const std::wstring& path, const wchar_t* name, const wchar_t* text) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
  // The size is in bytes and includes the terminator: "old" is 4 wide characters, 8 bytes.
  RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

TEST(RegisterApo, WritesRecordAndRemovesIt) {
  // Clears what an interrupted run may have left, so the test starts from a known state.
  ASSERT_EQ(UnregisterAPO(kClsid), S_OK) << "an absent record unregisters fine";
  ASSERT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kRecordKey));
  // A stale value of an earlier registration must not survive.
  WriteString(HKEY_CLASSES_ROOT, kRecordKey, L"Stale", L"old");

  constexpr IID iids[2] = {kIid1, kIid2};
  // Only names, version, interfaces and flags are given here; the connection and instance limits
  // expected below come from the properties class itself.
  constexpr CRegAPOProperties<2> reg(kClsid, L"CFake APO", L"(c) test", 1, 0, iids,
                                     APO_FLAG(APO_FLAG_FRAMESPERSECOND_MUST_MATCH | APO_FLAG_BITSPERSAMPLE_MUST_MATCH));
  ASSERT_EQ(RegisterAPO(reg), S_OK);
  // The planted value is gone, so registering replaces the record instead of writing over it.
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kRecordKey, L"Stale"), L"<none>");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kRecordKey, L"FriendlyName"), L"CFake APO");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kRecordKey, L"Copyright"), L"(c) test");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kRecordKey, L"APOInterface0"), L"{3E9A0C41-2B7D-4F6A-9E15-5C8D7B6A4F02}");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kRecordKey, L"APOInterface1"), L"{3E9A0C41-2B7D-4F6A-9E15-5C8D7B6A4F03}");
  // Flags is 12 because the two flags above are 4 and 8. NumAPOInterfaces follows from the two ids
  // in iids.
  struct {
    const wchar_t* name;
    DWORD value;
  } dwords[] = {{L"MajorVersion", 1},         {L"MinorVersion", 0},          {L"Flags", 12},
                {L"MinInputConnections", 1},  {L"MaxInputConnections", 1},   {L"MinOutputConnections", 1},
                {L"MaxOutputConnections", 1}, {L"MaxInstances", 0xFFFFFFFF}, {L"NumAPOInterfaces", 2}};
  for (const auto& d : dwords) {
    // A filler that matches none of the expected values, so a value that was not read cannot pass,
    // not even MinorVersion with its expected 0.
    DWORD v = 0x5A5A;
    EXPECT_TRUE(ReadDword(HKEY_CLASSES_ROOT, kRecordKey, d.name, &v)) << d.name;
    EXPECT_EQ(v, d.value);
  }

  EXPECT_EQ(UnregisterAPO(kClsid), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kRecordKey));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"AudioEngine\\AudioProcessingObjects")) << "only the class's own key goes";
  EXPECT_EQ(UnregisterAPO(kClsid), S_OK);
  EXPECT_EQ(RegisterAPO(nullptr), E_POINTER);
}

// Everything the script tests write lies below this key, which the fixture deletes before and
// after each test.
const wchar_t kBase[] = L"Software\\NvPlatformTest";
const wchar_t kClassKey[] = L"Software\\NvPlatformTest\\{3E9A0C41-2B7D-4F6A-9E15-5C8D7B6A4F01}";

// One script for the whole grammar: nested keys with and without NoRemove and ForceRemove, default
// values after "=", named values of types s, d and b, and two placeholders. Inside quotes a
// doubled percent sign stands for one and a doubled apostrophe for one, so '100%%' is stored as
// 100% and 'it''s' as it's.
const wchar_t kScript[] = LR"(HKCU
{
  NoRemove Software
  {
    NoRemove NvPlatformTest
    {
      ForceRemove {3E9A0C41-2B7D-4F6A-9E15-5C8D7B6A4F01} = s 'Fake class'
      {
        InprocServer32 = s '%MODULE%'
        {
          val ThreadingModel = s 'Both'
        }
        val AppID = s '%APPID%'
        val Count = d '42'
        val Mask = d 0x3F
        val Leading = d '010'
        val Percent = s '100%%'
        val Bytes = b 0A0B
      }
      Plain
      {
        val Quoted = s 'it''s'
      }
      NoRemove Kept
      {
        val Mine = s 'x'
      }
      'With Space' = s 'y'
    }
  }
}
)";

class RegistrarTest : public ::testing::Test {
 protected:
  // RegDeleteKeyW refuses a key that still has subkeys, so the tree goes first. Results are
  // ignored because the key is usually absent.
  void SetUp() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
    RegDeleteKeyW(HKEY_CURRENT_USER, kBase);
  }
  // The same wipe leaves the user's hive as it was found.
  void TearDown() override { SetUp(); }
  // Names stand without the percent signs the script puts around them. The tests pass the count 2
  // by hand, so it must follow this array.
  const NvRegReplacement repl[2] = {{L"MODULE", L"C:\\x\\NV.dll"}, {L"APPID", L"{AAAA}"}};
};

TEST_F(RegistrarTest, RegisterWritesKeysAndValues) {
  // Planted before the run to show that ForceRemove deletes the old key rather than adding to it.
  WriteString(HKEY_CURRENT_USER, kClassKey, L"Leftover", L"old");
  ASSERT_EQ(NvRunRegistryScript(kScript, true, repl, 2), S_OK);
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kClassKey, L"Leftover"), L"<none>") << "ForceRemove starts afresh";
  // A null name asks for the default value, which the script sets with "= s" on the key's own
  // line.
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kClassKey, nullptr), L"Fake class");
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, std::wstring(kClassKey) + L"\\InprocServer32", nullptr), L"C:\\x\\NV.dll");
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, std::wstring(kClassKey) + L"\\InprocServer32", L"ThreadingModel"), L"Both");
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kClassKey, L"AppID"), L"{AAAA}");
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kClassKey, L"Percent"), L"100%");
  DWORD v = 0;
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, kClassKey, L"Count", &v));
  EXPECT_EQ(v, 42u);
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, kClassKey, L"Mask", &v));
  EXPECT_EQ(v, 0x3Fu);
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, kClassKey, L"Leading", &v));
  EXPECT_EQ(v, 10u) << "decimal, not octal";
  // The buffer is larger than the data, so the returned size proves the length: 0A0B is two hex
  // digits per byte, hence 2 bytes.
  BYTE bytes[4] = {};
  DWORD type = 0, size = sizeof(bytes);
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kClassKey, L"Bytes", RRF_RT_ANY, &type, bytes, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(bytes[1], 0x0B);
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, std::wstring(kBase) + L"\\Plain", L"Quoted"), L"it's");
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, std::wstring(kBase) + L"\\With Space", nullptr), L"y");
}

TEST_F(RegistrarTest, UnregisterHonoursNoRemoveAndForeignKeys) {
  ASSERT_EQ(NvRunRegistryScript(kScript, true, repl, 2), S_OK);
  // Two values the script knows nothing of: this one sits in a NoRemove key and must survive, the
  // next in a subkey of the ForceRemove key and must go.
  WriteString(HKEY_CURRENT_USER, std::wstring(kBase) + L"\\Kept", L"Other", L"keep me");
  WriteString(HKEY_CURRENT_USER, std::wstring(kClassKey) + L"\\Foreign", L"v", L"gone with ForceRemove");
  ASSERT_EQ(NvRunRegistryScript(kScript, false, repl, 2), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kClassKey)) << "ForceRemove key goes with its subtree";
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::wstring(kBase) + L"\\Plain"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::wstring(kBase) + L"\\With Space"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, std::wstring(kBase) + L"\\Kept"));
  // The NoRemove key stays, yet the script's own value in it is removed; only the foreign value is
  // left.
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, std::wstring(kBase) + L"\\Kept", L"Mine"), L"<none>");
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, std::wstring(kBase) + L"\\Kept", L"Other"), L"keep me");
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kBase)) << "NoRemove";
  EXPECT_EQ(NvRunRegistryScript(kScript, false, repl, 2), S_OK) << "unregistering twice is fine";

  // A plain key keeps itself while another key lives below it.
  ASSERT_EQ(NvRunRegistryScript(kScript, true, repl, 2), S_OK);
  // Registered again first, since the runs above removed Plain. The child is not in the script, so
  // Plain is no longer empty when its turn comes.
  WriteString(HKEY_CURRENT_USER, std::wstring(kBase) + L"\\Plain\\Child", L"v", L"x");
  ASSERT_EQ(NvRunRegistryScript(kScript, false, repl, 2), S_OK);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, std::wstring(kBase) + L"\\Plain\\Child"));
  // The key is kept for its child, but the value the script wrote is still taken out.
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, std::wstring(kBase) + L"\\Plain", L"Quoted"), L"<none>");
}

// Each script has one fault, among them an open quote, an unknown type, a bad number, an unknown
// placeholder, a missing brace and an unknown root. Several faults come only after the
// NvPlatformTest key has been named, so a run that wrote while still parsing would leave kBase
// behind and fail the second check.
TEST_F(RegistrarTest, BadScriptsChangeNothing) {
  const wchar_t* bad[] = {
      L"HKCU { NoRemove Software { NvPlatformTest { val X = s 'unterminated } } }",
      L"HKCU { NoRemove Software { NvPlatformTest { val X = q 'bad type' } } }",
      L"HKCU { NoRemove Software { NvPlatformTest { val X = d 'notanumber' } } }",
      L"HKCU { NoRemove Software { NvPlatformTest { val X = s '%UNKNOWN%' } } }",
      L"HKCU { NoRemove Software { NvPlatformTest { Y = s 'missing brace' }",
      L"HKXX { Software }",
      L"HKCU { NoRemove Software { NvPlatformTest { val X = d '-1' } } }",
      L"HKCU { val TopLevelValue = s 'x' }",
  };
  for (const wchar_t* script : bad) {
    EXPECT_EQ(NvRunRegistryScript(script, true, repl, 2), DISP_E_EXCEPTION) << script;
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kBase)) << script;
  }
  // A null script is told apart from a malformed one by its error code.
  EXPECT_EQ(NvRunRegistryScript(nullptr, true, nullptr, 0), E_POINTER);
}

// The program's own resources: REGISTRY 7 and TYPELIB 1 (see win.cmake).
TEST(ModuleResources, RegistryScriptFromResource) {
  const wchar_t key[] = L"Software\\NvPlatformRes";
  // Removes leftovers of an interrupted run; this test has no fixture to do it.
  RegDeleteTreeW(HKEY_CURRENT_USER, key);
  RegDeleteKeyW(HKEY_CURRENT_USER, key);
  wchar_t path[MAX_PATH + 1] = {};
  // A null module name means the running test program, whose resources hold the script and whose
  // path the default value must equal.
  ASSERT_TRUE(NvGetModulePath(GetModuleHandleW(nullptr), path, MAX_PATH + 1));

  // {0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}
  static const CLSID kAppId = {0x0b1c2d3e, 0x4f50, 0x6172, {0x83, 0x94, 0xa5, 0xb6, 0xc7, 0xd8, 0xe9, 0xf0}};
  // The last argument is the number of the REGISTRY resource that UpdateRegistryAppId runs.
  CNvDllModule module(nullptr, 0, kAppId, kAppId, 7);
  // No replacements are passed here; the checks below show that the module supplies MODULE and
  // APPID itself.
  ASSERT_EQ(module.UpdateRegistryAppId(true), S_OK);
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, key, nullptr), path) << "%MODULE% is the module's path";
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, key, L"AppID"), L"{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}");
  ASSERT_EQ(module.UpdateRegistryAppId(false), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key));

  // A missing resource gives a lookup error, unlike the script error expected from resource 7
  // below.
  EXPECT_EQ(NvRunRegistryScriptResource(GetModuleHandleW(nullptr), 8, true, nullptr, 0),
            HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(NvRunRegistryScriptResource(GetModuleHandleW(nullptr), 7, true, nullptr, 0), DISP_E_EXCEPTION)
      << "%APPID% has no replacement";
  // The failed run must not leave a key behind, even though the placeholder error lies inside a
  // script that is otherwise valid.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key));
}

TEST(ModuleResources, TypeLibraryRegistration) {
  // Type libraries are registered under TypeLib by library id and then version, so this path must
  // match the id and version in the embedded library.
  const wchar_t key[] = L"TypeLib\\{5D0E2B7A-43C1-4E8F-9A6B-1C2D3E4F5A61}\\1.0";
  CNvDllModule module(nullptr, 0, GUID{}, GUID{}, 0);
  ASSERT_EQ(module.RegisterTypeLib(), S_OK);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, key));
  EXPECT_EQ(module.UnRegisterTypeLib(), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key));
  // The free function takes the resource number, so a missing one can be asked for. FAILED accepts
  // whichever error code comes back.
  EXPECT_TRUE(FAILED(NvRegisterTypeLib(GetModuleHandleW(nullptr), 2))) << "no TYPELIB 2";
}

}  // namespace
