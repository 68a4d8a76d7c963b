// The Windows programs as built, in both widths: what Windows reads from
// qlupdater.exe before any of its code runs, its manifest and the DLLs it
// imports. Read with the platform layer's PE reader, so the 32-bit program,
// which cannot run here, is checked too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/internal/BoundedFile.h"
#include "platform/posix/internal/ExecutableVersion.h"
#include "tests/e2e/BuildSettings.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kManifestType = 24;  // RT_MANIFEST
constexpr uint32_t kProcessManifest = 1;

struct WindowsBuild {
    const char* width;
    std::string folder;
};

void PrintTo(const WindowsBuild& build, std::ostream* out) { *out << build.width; }

class WindowsExecutableTest : public ::testing::TestWithParam<WindowsBuild> {
protected:
    void SetUp() override
    {
        if (GetParam().folder.empty())
            GTEST_SKIP() << "no " << GetParam().width << " Windows build folder named";
        ASSERT_TRUE(fs::exists(Program())) << Program();
    }
    std::string Program() const { return (fs::path(GetParam().folder) / "qlupdater.exe").string(); }
};

TEST_P(WindowsExecutableTest, ManifestAsksForTheInvokersRightsDpiAwarenessAndWindowsVistaToEleven)
{
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(platform::ReadPeResource(platform::BoundedFile(Program()), kManifestType, kProcessManifest, bytes))
        << "no RT_MANIFEST resource 1";
    const std::string manifest(bytes.begin(), bytes.end());
    for (const char* part :
         {"<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">",
          "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
          "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>",
          "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",   // Vista
          "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",   // 7
          "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",   // 8
          "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",   // 8.1
          "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"})  // 10 and 11
        EXPECT_NE(manifest.find(part), std::string::npos) << part << "\nin:\n" << manifest;
}

// Windows takes these from the system folder whatever lies beside the
// program (known DLLs); any other DLL imported by name would be looked for
// in the program's own folder first.
TEST_P(WindowsExecutableTest, ImportsOnlyDllsThatWindowsLoadsFromTheSystemFolder)
{
    std::vector<std::string> dlls;
    ASSERT_TRUE(platform::ReadPeImports(platform::BoundedFile(Program()), dlls));
    for (std::string& dll : dlls)
        std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return std::tolower(c); });
    std::sort(dlls.begin(), dlls.end());
    EXPECT_EQ(dlls, (std::vector<std::string>{"advapi32.dll", "kernel32.dll", "msvcrt.dll", "user32.dll",
                                              "ws2_32.dll"}));
}

INSTANTIATE_TEST_SUITE_P(Widths, WindowsExecutableTest,
                         ::testing::Values(WindowsBuild{"x86_64", e2e::WindowsBuildDir()},
                                           WindowsBuild{"i686", e2e::WindowsI686BuildDir()}),
                         [](const ::testing::TestParamInfo<WindowsBuild>& info) { return info.param.width; });

}  // namespace
