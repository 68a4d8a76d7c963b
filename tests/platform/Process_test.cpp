/*
 * Starts real programs through CreateProcessA and checks the arguments, working directory, exit
 * codes and errors that result. Install puts the demo downloader at a Windows path below the
 * prefix, Start launches it, and the program leaves a JSON line in the file named by
 * QL_DEMO_RECORD. Finish waits for the end and closes both handles; Records then reads the lines
 * back, so it has to come after Finish. The exit code and timeout checks use the host's sh and
 * sleep instead.
 */
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/TestPrefix.h"

namespace {

using Args = std::vector<std::string>;

class ProcessTest : public ::testing::Test {
protected:
    // Declared before record, whose initialiser calls prefix.Path(); members are initialised in
    // this order.
    testsupport::ScopedPrefix prefix{"process"};
    std::string record = prefix.Path() + "/launches.jsonl";

    // Start passes no environment block, so the child inherits this process's environment and
    // finds the variable there.
    void SetUp() override { setenv("QL_DEMO_RECORD", record.c_str(), 1); }
    void TearDown() override { unsetenv("QL_DEMO_RECORD"); }

    // Installs the demo downloader at a Windows path below the prefix.
    void Install(const std::string& windowsPath)
    {
        // Dropping the two characters of the drive turns C:\Program into the prefix's C directory
        // followed by \Program; the loop then turns the backslashes round.
        std::string host = prefix.Drive('c') + windowsPath.substr(2);
        for (char& c : host)
            if (c == '\\')
                c = '/';
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        std::filesystem::copy_file(testsupport::DemoDownloaderProgram(), host);
    }

    // The command line is taken by value because CreateProcessA wants a writable buffer. On
    // failure the caller's process structure is what shows whether handles were stored.
    bool Start(const char* application, std::string commandLine, PROCESS_INFORMATION& process,
               const char* directory = nullptr)
    {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        return CreateProcessA(application, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, directory,
                              &startup, &process) != FALSE;
    }

    // A child still running after 30 seconds fails the expectation, but the handles are closed all
    // the same and STILL_ACTIVE comes back as the code. The handles must not be used afterwards.
    DWORD Finish(PROCESS_INFORMATION& process)
    {
        EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(process.hProcess, 30000));
        DWORD code = STILL_ACTIVE;
        EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return code;
    }

    std::vector<nlohmann::json> Records()
    {
        std::vector<nlohmann::json> lines;
        // If no program ran, the file does not exist, the loop ends at once and the list is empty.
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line));
        return lines;
    }
};

TEST_F(ProcessTest, StartsTheNamedProgramWithTheSplitArgumentsAndWaitsForIt)
{
    const std::string program = "C:\\Program Files\\Demo Dl\\dl.exe";
    Install(program);
    // A program at the path's first word must not be what starts.
    Install("C:\\Program");
    // The quoting rules at work: \" inside quotes gives a plain quote, "" gives an empty argument,
    // and the two backslashes before the last quote give one backslash and let the quote close the
    // argument.
    const std::string commandLine = "\"" + program + "\" plain \"with blank\" \"q\\\"uote\" \"\" \"tail\\\\\"";
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(Start(program.c_str(), commandLine, process, "C:\\Program Files"));
    EXPECT_EQ(0u, WaitForInputIdle(process.hProcess, INFINITE));
    EXPECT_EQ(0u, Finish(process));

    const auto records = Records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(program, records[0]["program"]);
    EXPECT_EQ((Args{"plain", "with blank", "q\"uote", "", "tail\\"}), records[0]["argv"].get<Args>());
    // The directory was given as a Windows path, yet the child reports the host path it stands
    // for.
    EXPECT_EQ(prefix.Drive('c') + "/Program Files", records[0]["cwd"]);
}

// An installer writes a program with CreateFileA and WriteFile, and starts it.
TEST_F(ProcessTest, AProgramWrittenThroughTheFileCallsCanBeStarted)
{
    std::ifstream in(testsupport::DemoDownloaderProgram(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unreadable source would otherwise be written out as an empty program and fail much later.
    ASSERT_FALSE(bytes.empty());
    std::filesystem::create_directories(prefix.Drive('c'));
    const char* program = "C:\\written.exe";
    HANDLE file = CreateFileA(program, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    // The file has to be closed before the start: a program still open for writing cannot be run.
    CloseHandle(file);

    PROCESS_INFORMATION process{};
    ASSERT_TRUE(Start(program, "\"C:\\written.exe\" started", process)) << GetLastError();
    EXPECT_EQ(0u, Finish(process));
    const auto records = Records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ((Args{"started"}), records[0]["argv"].get<Args>());
}

TEST_F(ProcessTest, AProgramThatCannotStartIsAFailureOfTheCall)
{
    PROCESS_INFORMATION process{};
    EXPECT_FALSE(Start("C:\\missing.exe", "\"C:\\missing.exe\" a", process));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_EQ(static_cast<DWORD>(WAIT_FAILED), WaitForInputIdle(nullptr, 0));
}

// A program placed by something other than this layer may lack the execute
// bits. It is not started, the call says so as Windows does for a file the
// caller may not execute, and the file is left as it was: no bits are set.
TEST_F(ProcessTest, AProgramWithoutExecutePermissionIsRefusedAndLeftAsItIs)
{
    namespace fs = std::filesystem;
    Install("C:\\plain.exe");
    const std::string host = prefix.Drive('c') + "/plain.exe";
    // Mode 0640, with no execute bit for anyone; the same value is compared after the call.
    const fs::perms readWrite = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(host, readWrite);

    PROCESS_INFORMATION process{};
    // Clears any earlier error, so the code checked below must come from this call.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(Start("C:\\plain.exe", "\"C:\\plain.exe\" a", process));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_EQ(nullptr, process.hProcess);
    EXPECT_EQ(readWrite, fs::status(host).permissions());
    EXPECT_TRUE(Records().empty());
}

TEST_F(ProcessTest, ReportsTheExitCodeAndTimesOutWhileTheChildRuns)
{
    PROCESS_INFORMATION exits{};
    ASSERT_TRUE(Start("Z:\\bin\\sh", "sh -c \"exit 7\"", exits));
    EXPECT_EQ(7u, Finish(exits));

    PROCESS_INFORMATION sleeps{};
    ASSERT_TRUE(Start("Z:\\bin\\sleep", "sleep 60", sleeps));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(sleeps.hProcess, 20));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(sleeps.hProcess, &code));
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), code);
    // The process ID doubles as the POSIX one, which is why kill accepts it.
    kill(static_cast<pid_t>(sleeps.dwProcessId), SIGTERM);
    // Death by a signal is reported as 128 plus its number, so SIGTERM, 15, gives 143.
    EXPECT_EQ(128u + SIGTERM, Finish(sleeps));
}

}  // namespace
