#pragma once
// A fresh folder on drive C of a test prefix, for the tests of the file
// calls (the same checks run against Windows under Wine).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/LongPathFiles.h"
#include "platform/win32.h"
#include "tests/support/TestPrefix.h"

namespace platformtest {

class FolderFixture : public ::testing::Test {
protected:
    // The folder is C:\<name>\ of a prefix labelled label.
    FolderFixture(const std::string& label, const std::string& name)
        : prefix(label), folder(prefix.DrivePath('c', name + "\\"))
    {
    }

    void SetUp() override
    {
        std::filesystem::create_directories(prefix.Drive('c'));
        ASSERT_TRUE(CreateDirectoryA(folder.substr(0, folder.size() - 1).c_str(), nullptr));
    }

    // The first 64 bytes of a file, whatever the length of its path, or
    // "<missing>".
    static std::string ReadText(const std::string& path)
    {
        HANDLE file = CreateFileLongA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return "<missing>";
        char buffer[64];
        DWORD got = 0;
        ReadFile(file, buffer, sizeof buffer, &got, nullptr);
        CloseHandle(file);
        return std::string(buffer, got);
    }

    testsupport::ScopedPrefix prefix;
    const std::string folder;
};

}  // namespace platformtest
