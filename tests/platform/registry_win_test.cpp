// The current user's registry as the agent uses it, on a key of the test's
// own that goes afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/registry.h"

namespace orvik::platform {
namespace {

// Each test gets its own key under Software\OrvikTest, named by process id and tick count, and
// TearDown removes it.
class UserRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = "Software\\OrvikTest\\registry-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount64());
  }
  void TearDown() override {
    // The char-by-char widening is enough because the path is plain ASCII.
    std::wstring k(path.begin(), path.end());
    // The tree call empties the key of subkeys and values, then RegDeleteKeyW removes the key
    // itself.
    RegDeleteTreeW(HKEY_CURRENT_USER, k.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, k.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\OrvikTest");  // once no other test's key is left
  }
  // A value written by Windows' own call, as another program leaves it.
  void raw(const std::wstring& name, DWORD type, const void* data, DWORD size) {
    HKEY k = nullptr;
    std::wstring wpath(path.begin(), path.end());
    // Opens with set-value rights only, the least that writing a value needs.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wpath.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(k, name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  std::string path;
};

TEST_F(UserRegistryTest, MissingKeysAndValuesAreMarkedMissing) {
  // Opening for reading a key that does not exist fails with not_exist set.
  auto missing = userRegistry().open(path, false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_exist);

  // create makes the missing parent keys along the way.
  auto key = userRegistry().create(path + "\\Inner\\Run");
  ASSERT_TRUE(key) << key.error().message;
  auto text = (*key)->text("Nothing");
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().not_exist);
  // Removing a value that is absent also reports not_exist.
  auto gone = (*key)->remove("Nothing");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().not_exist);
  // The parents came with it.
  EXPECT_TRUE(userRegistry().open(path + "\\Inner", false));
}

TEST_F(UserRegistryTest, TextRoundTripAndRemoval) {
  auto key = userRegistry().create(path);
  ASSERT_TRUE(key);
  const std::string quoted = "\"C:\\Program Files (x86)\\Palvendo\\orvik-mcp.exe\"";
  const std::string czech = "\"C:\\Účetnictví\\příliš žluťoučký.exe\"";
  // A quoted path with spaces, and Czech letters outside ASCII, must both come back unchanged.
  ASSERT_TRUE((*key)->setText("Orvik MCP", quoted));
  ASSERT_TRUE((*key)->setText("Orvik česky", czech));
  auto reader = userRegistry().open(path, false);
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->text("Orvik MCP").value_or("?"), quoted);
  EXPECT_EQ((*reader)->text("orvik mcp").value_or("?"), quoted);  // names ignore case
  EXPECT_EQ((*reader)->text("Orvik česky").value_or("?"), czech);
  // Stored as REG_SZ with its NUL, as Windows' start-up reads it.
  wchar_t buf[200];
  DWORD type = 0, size = sizeof buf;
  std::wstring wpath(path.begin(), path.end());
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, wpath.c_str(), L"Orvik MCP", RRF_RT_ANY, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // The size is in bytes of UTF-16 and counts the closing NUL: (characters + 1) × 2.
  EXPECT_EQ(size, (quoted.size() + 1) * sizeof(wchar_t));

  // A key opened for reading sets nothing.
  EXPECT_FALSE((*reader)->setText("Orvik MCP", "x"));
  // Removal through the read-only key fails too.
  EXPECT_FALSE((*reader)->remove("Orvik MCP"));
  auto writer = userRegistry().open(path, true);
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->remove("Orvik MCP"));
  // The reader, opened before the removal, sees the value gone.
  EXPECT_TRUE((*reader)->text("Orvik MCP").error().not_exist);
}

TEST_F(UserRegistryTest, ValuesOfOtherTypesAreNotTakenForTheOneAskedFor) {
  // Twelve raw bytes, read back byte for byte as binary.
  const unsigned char flag[12] = {3, 0, 0, 0, 0x10, 0x20, 0, 0, 0, 0, 0, 0};
  raw(L"Disabled", REG_BINARY, flag, sizeof flag);
  // A zero-length binary value reads as an empty string, not as missing.
  raw(L"Empty", REG_BINARY, nullptr, 0);
  const wchar_t text[] = L"\"C:\\x.exe\"";
  raw(L"Text", REG_SZ, text, sizeof text);
  // Written without its NUL: the text is still whole.
  raw(L"Unended", REG_SZ, text, sizeof text - sizeof(wchar_t));
  DWORD number = 3;
  raw(L"Number", REG_DWORD, &number, sizeof number);

  auto key = userRegistry().open(path, false);
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)->binary("Disabled").value_or("?"), std::string(reinterpret_cast<const char*>(flag), sizeof flag));
  EXPECT_EQ((*key)->binary("Empty").value_or("?"), "");
  EXPECT_EQ((*key)->text("Text").value_or("?"), "\"C:\\x.exe\"");
  EXPECT_EQ((*key)->text("Unended").value_or("?"), "\"C:\\x.exe\"");
  // Asking for a type other than the stored one reports not_exist, as for an absent value.
  for (auto r : {(*key)->binary("Text"), (*key)->text("Disabled"), (*key)->text("Number"), (*key)->binary("Number")}) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().not_exist);
  }
}

}  // namespace
}  // namespace orvik::platform
