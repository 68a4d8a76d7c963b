// Reading the update server's access log: nginx's combined format, what an
// updater's request was for, and the version a package's name carries.
#include <gtest/gtest.h>

#include "AccessLog.h"
#include "http/HTTPSession.h"

namespace {

using receiver::AccessKind;
using receiver::ParseAccessLine;

TEST(AccessLogTest, ReadsTheCombinedFormatAndRefusesOtherLines)
{
    const auto entry = ParseAccessLine(
        R"(203.0.113.7 - alice [14/Dec/2026:10:14:03 +0100] "GET /qlgrid/a%20b.7z?x=1 HTTP/1.1" 200 1234 "-" "GridLoad")");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->address, "203.0.113.7");
    EXPECT_EQ(receiver::TimeText(entry->time), "2026-12-14T09:14:03.000Z") << "the zone is taken off";
    EXPECT_EQ(entry->method, "GET");
    EXPECT_EQ(entry->path, "/qlgrid/a%20b.7z");
    EXPECT_EQ(entry->status, 200);
    EXPECT_EQ(entry->userAgent, "GridLoad");
    EXPECT_EQ(receiver::TimeText(ParseAccessLine(R"(::1 - - [01/Jan/2027:00:30:00 -0130] "GET / HTTP/1.0" 404 0 )"
                                                 R"("http://x/" "curl/8")")
                                     ->time),
              "2027-01-01T02:00:00.000Z");

    for (const char* line : {
             "",
             "root:x:0:0:root:/root:/bin/bash",
             R"(203.0.113.7 - - [14/Dec/2026:09:14:03] "GET / HTTP/1.1" 200 1 "-" "GridLoad")",
             R"(203.0.113.7 - - [14/Foo/2026:09:14:03 +0000] "GET / HTTP/1.1" 200 1 "-" "GridLoad")",
             R"(203.0.113.7 - - [14/Dec/2026:25:14:03 +0000] "GET / HTTP/1.1" 200 1 "-" "GridLoad")",
             R"(203.0.113.7 - - [14/Dec/2026:09:14:03 +0000] "\x16\x03\x01" 400 157 "-" "-")",
             R"(203.0.113.7 - - [14/Dec/2026:09:14:03 +0000] "GET / HTTP/1.1" 2x0 1 "-" "GridLoad")",
             R"(203.0.113.7 - - [14/Dec/2026:09:14:03 +0000] "GET / HTTP/1.1" 200 1 "-" "GridLoad)",
         })
        EXPECT_FALSE(ParseAccessLine(line)) << line;
}

TEST(AccessLogTest, TellsTheUpdatersManifestAndPackageRequestsFromOthers)
{
    const auto kind = [](const char* method, const char* path, int status, const char* agent) {
        return receiver::KindOf({"192.0.2.1", 0, method, path, status, agent});
    };
    EXPECT_EQ(kind("GET", "/qlgrid/QLDownloader/QLDownloader_Update.xml", 200, "GridLoad"), AccessKind::Manifest);
    EXPECT_EQ(kind("GET", "/qlgrid/QLDownloader/QLDownloader_Update.xml", 404, "GridLoad"), AccessKind::Manifest)
        << "a run asked, whatever the answer";
    EXPECT_EQ(kind("GET", "/r/QLGridDownloader_1.0.0.2.7z", 200, "GridLoad"), AccessKind::Package);
    EXPECT_EQ(kind("GET", "/r/Package.ZIP", 200, "GridLoad"), AccessKind::Package);
    EXPECT_EQ(kind("GET", "/r/Package.zip", 404, "GridLoad"), AccessKind::Other) << "nothing was downloaded";
    EXPECT_EQ(kind("GET", "/r/Package.zip.md4", 200, "GridLoad"), AccessKind::Other) << "the validation file";
    EXPECT_EQ(kind("HEAD", "/r/Package.zip", 200, "GridLoad"), AccessKind::Other);
    EXPECT_EQ(kind("GET", "/r/Package.zip", 200, "Mozilla/5.0"), AccessKind::Other) << "not an updater";
    EXPECT_EQ(receiver::UpdaterUserAgent, CHTTPSession::UserAgent) << "the updater's own User-Agent";
}

TEST(AccessLogTest, TakesTheVersionFromThePackagesFileName)
{
    const std::vector<std::pair<const char*, const char*>> names = {
        {"/qlgrid/QLGridDownloader_1.0.0.2.7z", "1.0.0.2"},
        {"/v2.1/release-3.4.5.zip", "3.4.5"},
        {"/r/setup.7z", "setup.7z"},
        {"/r/build7.zip", "build7.zip"},
        {"1.2.zip", "1.2"},
    };
    for (const auto& [path, version] : names)
        EXPECT_EQ(receiver::PackageVersion(path), version) << path;
}

}  // namespace
