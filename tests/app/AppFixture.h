#pragma once
// What the application tests share: a fresh prefix, the registry value
// "DefaultPath", an installed demo downloader that records its starts, and
// an application object holding the collected arguments. Files are
// installed on the prefix's drives and named to the code under test by
// their Windows path text (TestPrefix.h: DrivePath).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/qlUpdaterApp.h"
#include "platform/win32.h"
#include "tests/support/HostSystem.h"
#include "tests/support/TestPrefix.h"

namespace apptest {

class AppFixture : public ::testing::Test {
protected:
    testsupport::ScopedPrefix prefix{"app"};
    std::string record = prefix.Path() + "/launches.jsonl";
    std::unique_ptr<CqlUpdaterApp> app = std::make_unique<CqlUpdaterApp>();

    void SetUp() override { testsupport::SetEnvironment("QL_DEMO_RECORD", record); }
    void TearDown() override { testsupport::UnsetEnvironment("QL_DEMO_RECORD"); }

    void WriteDefaultPath(DWORD type, const std::string& bytes)
    {
        HKEY key = nullptr;
        // In the 32-bit view, as the downloader's installer writes it.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SoftWare\\Quillmere", 0, nullptr, 0,
                                                 KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "DefaultPath", 0, type,
                                                reinterpret_cast<const BYTE*>(bytes.data()),
                                                static_cast<DWORD>(bytes.size())));
        RegCloseKey(key);
    }

    // A text value as an installer writes it, with its terminator.
    void WriteDefaultPath(const std::string& text) { WriteDefaultPath(REG_SZ, std::string(text.c_str(), text.size() + 1)); }

    // Copies source to relative (with backslashes) on the drive letter of
    // the prefix; returns its Windows path text.
    std::string InstallFile(char letter, const std::string& relative, const std::string& source)
    {
        std::string host = prefix.Drive(letter) + "/" + relative;
        std::replace(host.begin(), host.end(), '\\', '/');
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        std::filesystem::copy_file(source, host, std::filesystem::copy_options::overwrite_existing);
        return prefix.DrivePath(letter, relative);
    }

    std::string InstallDownloader(char letter, const std::string& relative)
    {
        return InstallFile(letter, relative, testsupport::DemoDownloaderProgram());
    }

    void SetArguments(const std::vector<std::string>& arguments)
    {
        for (const std::string& argument : arguments)
            app->cmdInfo.params.Append(argument);
    }

    // The starts recorded so far. The downloader runs on its own after it
    // has been started, so a test waits for the records it expects.
    std::vector<nlohmann::json> WaitForLaunches(size_t count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<nlohmann::json> launches = Launches();
        while (launches.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            launches = Launches();
        }
        return launches;
    }

    std::vector<nlohmann::json> Launches() const
    {
        std::vector<nlohmann::json> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line.back() == '}')  // a line still being written is not read
                lines.push_back(nlohmann::json::parse(line));
        return lines;
    }
};

// The recorded arguments of a start, byte for byte.
inline std::vector<std::string> RecordedArguments(const nlohmann::json& launch)
{
    std::vector<std::string> arguments;
    for (const auto& hex : launch["argv_hex"]) {
        const std::string digits = hex.get<std::string>();
        std::string bytes;
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
        arguments.push_back(bytes);
    }
    return arguments;
}

}  // namespace apptest
