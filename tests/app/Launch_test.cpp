/*
 * Starts a downloader through LaunchDownloader and compares what it recorded with the arguments
 * set on the application beforehand. The launch tests wait for the record before reading it, and a
 * fatal size check guards the access to its first entry. Refused launches must leave no record.
 */
#include <string>
#include <vector>

#include "app/Launch.h"
#include "tests/app/AppFixture.h"

namespace {

using Args = std::vector<std::string>;
using LaunchTest = apptest::AppFixture;

TEST_F(LaunchTest, NineTrickyParametersReachTheDownloaderUnchanged)
{
    const Args params = {
        std::string(30000, 'L') + " long\\",  // Windows takes command lines of up to 32767 characters
        "with blank",
        "say \"hi\"",
        "ends\\",
        "C:\\dir\\\\",
        "\\\"",
        "",
        "\xed\x95\x9c\xea\xb8\x80 \xff\xfe",
        "\"\"\t\"",
        "tenth is not forwarded",
    };
    SetArguments(params);
    const std::string path = InstallDownloader('c', "Program Files\\Quillmere\\QLGridDownloader.exe");
    // What a start by the path's first word would run.
    InstallDownloader('c', "Program");
    InstallDownloader('c', "Program.exe");

    EXPECT_TRUE(LaunchDownloader(path));
    const auto launches = WaitForLaunches(1);
    ASSERT_EQ(1u, launches.size());
    EXPECT_EQ(path, launches[0]["program"]);
    // Ten parameters go in and nine come out: the range stops before index 9, so the tenth must be
    // missing from the record.
    EXPECT_EQ(Args(params.begin(), params.begin() + 9), apptest::RecordedArguments(launches[0]));
}

TEST_F(LaunchTest, FewerParametersArriveAsEmptyOnes)
{
    SetArguments({"a", "b", "c"});
    EXPECT_TRUE(LaunchDownloader(InstallDownloader('d', "QLGridDownloader.exe")));
    const auto launches = WaitForLaunches(1);
    ASSERT_EQ(1u, launches.size());
    // The outer parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ((Args{"a", "b", "c", "", "", "", "", "", ""}), apptest::RecordedArguments(launches[0]));
}

TEST_F(LaunchTest, NothingStartsWithoutADownloaderFile)
{
    EXPECT_FALSE(LaunchDownloader(""));
    EXPECT_FALSE(LaunchDownloader(prefix.DrivePath('c', "missing\\QLGridDownloader.exe")));
    EXPECT_TRUE(Launches().empty());
}

TEST_F(LaunchTest, TraceLaunchSucceedsWithTheApplicationsArguments)
{
    SetArguments({"a"});
    EXPECT_TRUE(TraceLaunch());
    // With the application gone, the same call must now fail.
    app.reset();
    EXPECT_FALSE(TraceLaunch()) << "no application, no arguments to trace";
}

}  // namespace
