/*
 * Checks the registry calls against a fresh prefix for each test: keys and values found in any
 * letter case, sizes reported, access rights kept to, closed handles refused. Open creates or
 * opens a key below HKEY_LOCAL_MACHINE and SetText stores a string with its terminator, so the
 * sizes the queries return are one more than the text length. Tests close the keys they open, and
 * one nests a second prefix to show that values are not shared.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "platform/win32.h"
#include "tests/support/TestPrefix.h"

namespace {

class RegistryTest : public ::testing::Test {
protected:
    testsupport::ScopedPrefix prefix{"registry"};

    // Creates the key if it is missing, so opening cannot show whether a key existed; the
    // disposition does. On failure the expectation is recorded and null is returned.
    HKEY Open(const char* subKey, DWORD* disposition = nullptr, REGSAM access = KEY_READ | KEY_WRITE)
    {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                 access, nullptr, &key, disposition));
        return key;
    }

    void SetText(HKEY key, const char* name, const std::string& text)
    {
        // The terminator is stored as well: D:\Games has 8 characters and takes 9 bytes.
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                                static_cast<DWORD>(text.size() + 1)));
    }
};

TEST_F(RegistryTest, KeyIsCreatedOnceThenOpenedWhateverTheCase)
{
    DWORD disposition = 0;
    HKEY first = Open("SoftWare\\Quillmere", &disposition);
    EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
    SetText(first, "DefaultPath", "D:\\Games");
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(first));

    // Differs from the first path in case and by a trailing backslash, and must still lead to the
    // same key.
    HKEY second = Open("SOFTWARE\\quillmere\\", &disposition);
    EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
    char buffer[MAX_PATH] = {};
    // Holds the buffer's capacity going in and the value's byte count coming out.
    DWORD size = sizeof buffer;
    DWORD type = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(second, "defaultpath", nullptr, &type,
                                              reinterpret_cast<BYTE*>(buffer), &size));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ(9u, size);
    EXPECT_STREQ("D:\\Games", buffer);
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(second));
}

TEST_F(RegistryTest, QueryHonoursTheSizeLimit)
{
    HKEY key = Open("SoftWare\\Quillmere");
    const std::string fits(258, 'a');     // 259 bytes with the terminator
    const std::string exact(259, 'b');    // 260 bytes
    const std::string tooLong(260, 'c');  // 261 bytes
    struct Case {
        const std::string* text;
        LONG result;
    } cases[] = {{&fits, ERROR_SUCCESS}, {&exact, ERROR_SUCCESS}, {&tooLong, ERROR_MORE_DATA}};
    for (const Case& c : cases) {
        SetText(key, "DefaultPath", *c.text);
        // Eight bytes larger than the size passed to the query, so that an overrun lands in the
        // array and shows as a changed 'x'.
        char buffer[MAX_PATH + 8];
        std::memset(buffer, 'x', sizeof buffer);
        DWORD size = MAX_PATH;
        EXPECT_EQ(c.result, RegQueryValueExA(key, "DefaultPath", nullptr, nullptr,
                                             reinterpret_cast<BYTE*>(buffer), &size));
        EXPECT_EQ(c.text->size() + 1, size) << "the size needed is reported either way";
        EXPECT_EQ('x', buffer[MAX_PATH]) << "nothing is written past the limit";
        if (c.result == ERROR_SUCCESS) {
            // Building the string from the buffer stops at the terminator, so this also shows that
            // one was written.
            EXPECT_EQ(*c.text, std::string(buffer));
        }
    }
    RegCloseKey(key);
}

TEST_F(RegistryTest, MissingValuesAndBadHandlesAreErrors)
{
    HKEY key = Open("SoftWare\\Quillmere");
    DWORD size = 0;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "DefaultPath", nullptr, nullptr, nullptr, &size));
    SetText(key, "DefaultPath", "C:\\X");
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "DefaultPath", nullptr, nullptr, nullptr, &size));
    // C:\X is 4 characters and a terminator. The missing value above gave an error instead of a
    // size of 0.
    EXPECT_EQ(5u, size) << "a query without a buffer gives the size";
    RegCloseKey(key);

    // No key is opened between the two closes, so the old handle value cannot have been given to
    // another key.
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key)) << "a key closes once";
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExA(key, "DefaultPath", nullptr, nullptr, nullptr, &size));
}

TEST_F(RegistryTest, AKeyAllowsWhatItWasOpenedFor)
{
    const std::string text = "D:\\Games";
    // This read-only open is also what creates the key, since the prefix starts without it.
    HKEY reader = Open("SoftWare\\Quillmere", nullptr, KEY_READ);
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExA(reader, "DefaultPath", 0, REG_SZ,
                                                  reinterpret_cast<const BYTE*>(text.c_str()),
                                                  static_cast<DWORD>(text.size() + 1)));
    HKEY writer = Open("SoftWare\\Quillmere", nullptr, KEY_WRITE);
    SetText(writer, "DefaultPath", text);
    DWORD size = 0;
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExA(writer, "DefaultPath", nullptr, nullptr, nullptr, &size));
    // The reader was opened before the value existed and still sees what the writer stored: both
    // handles lead to the same key, each with its own rights.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(reader, "DefaultPath", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(text.size() + 1, size);
    RegCloseKey(reader);
    RegCloseKey(writer);
}

TEST_F(RegistryTest, ValuesBelongToTheirPrefix)
{
    HKEY key = Open("SoftWare\\Quillmere");
    SetText(key, "DefaultPath", "D:\\Games");
    RegCloseKey(key);
    {
        testsupport::ScopedPrefix other("registry-other");
        // The same path below the inner prefix is a new, empty key, so the value is not found.
        HKEY otherKey = Open("SoftWare\\Quillmere");
        DWORD size = 0;
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(otherKey, "DefaultPath", nullptr, nullptr, nullptr, &size));
        RegCloseKey(otherKey);
    }
}

}  // namespace
