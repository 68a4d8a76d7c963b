/*
 * Checks that the updater ends at once while another instance is running. Each test plays the
 * running instance by holding the named mutex, then starts the updater, once through InitInstance
 * and once as a separate process. The mutex has to exist before that start and is closed only
 * after the checks.
 */
#include <filesystem>

#include "platform/posix/Paths.h"
#include "tests/app/AppFixture.h"
#include "tests/support/TestPaths.h"

namespace {

using AppTest = apptest::AppFixture;

TEST_F(AppTest, ASecondInstanceEndsAtOnceWithoutSideEffects)
{
    HANDLE running = CreateMutexA(nullptr, FALSE, "QuillmereDownloaderUpdater:8030");
    // Success here means the mutex is new; had it existed already, the error would be
    // ERROR_ALREADY_EXISTS.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
    WriteDefaultPath("D:\\Games");
    InstallDownloader('d', "Games\\QuillmereDownLoaderNet\\QLGridDownloader.exe");
    // Taken after WriteDefaultPath, which changes this file itself, so that a later difference can
    // only come from InitInstance.
    const auto registryBefore = std::filesystem::last_write_time(prefix.Path() + "/registry/machine/software/quillmere");

    char program[] = "qlupdater";
    char argument[] = "-x";
    char* argv[] = {program, argument};
    app->m_argc = 2;
    app->m_argv = argv;
    EXPECT_FALSE(app->InitInstance());
    EXPECT_EQ(nullptr, app->m_pMainWnd);
    EXPECT_EQ("Quillmere", app->m_strRegistryKey);
    EXPECT_EQ("QuillmereDownloaderUpdater", app->m_strProfileName);
    // "-x" has become "x": the arguments are collected even when the instance then ends.
    EXPECT_EQ("x", app->cmdInfo.params.At(0));
    EXPECT_EQ(registryBefore, std::filesystem::last_write_time(prefix.Path() + "/registry/machine/software/quillmere"));
    EXPECT_TRUE(Launches().empty());
    CloseHandle(running);
}

}  // namespace

namespace {

TEST_F(AppTest, TheProgramStartedWhileAnotherRunsEndsAtOnce)
{
    HANDLE running = CreateMutexA(nullptr, FALSE, "QuillmereDownloaderUpdater:8030");
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
    // No DefaultPath is written in this test, since the registry directory must still be absent at
    // the end.
    InstallDownloader('c', "Quillmere\\QuillmereDownLoaderNet\\QLGridDownloader.exe");

    const std::string program = platform::ToWindowsPath(testsupport::BinaryDir() + "/qlupdater");
    // The program path is quoted so that spaces in it do not split it, and the text is kept in a
    // std::string because CreateProcessA takes a writable buffer.
    std::string commandLine = "\"" + program + "\" -a /b c";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(process.hProcess, 30000));
    // Starts as a value other than 0, so a failed GetExitCodeProcess cannot pass for a clean exit.
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(0u, code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    EXPECT_FALSE(std::filesystem::exists(prefix.Path() + "/registry")) << "it read no setting";
    EXPECT_TRUE(Launches().empty());
    CloseHandle(running);
}

}  // namespace
