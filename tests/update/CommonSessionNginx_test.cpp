// Downloads from a real nginx: Linux only, as nginx runs on the Linux side.
#include "update/CommonSession.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/NginxServer.h"
#include "tests/support/TestPaths.h"
#include "tests/update/CommonSessionFixture.h"

namespace {

using commonsessiontest::CommonSessionTest;

// Fills whole 8-byte groups from a generator seeded with the length, so a given length yields the
// same bytes on each run. A tail of length % 8 bytes stays zero: length 20 gives 16 random bytes
// and 4 zeros. The 64 MiB used below divides by 8 and has no such tail.
std::string RandomBytes(size_t length)
{
    std::mt19937_64 generator(length);
    std::string bytes(length, '\0');
    for (size_t i = 0; i + 8 <= length; i += 8) {
        const uint64_t value = generator();
        std::memcpy(&bytes[i], &value, 8);
    }
    return bytes;
}

TEST_F(CommonSessionTest, DownloadsFromNginxAreByteIdentical)
{
    const std::string root = testsupport::MakeTempDir("common-session-www");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"small.xml", "<?xml version=\"1.0\"?><update ver=\"1, 0, 0, 2\"/>"},
        {"large.bin", RandomBytes(64u << 20)},
    };
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before nginx starts.
    for (const auto& [name, bytes] : files)
        std::ofstream(root + "/" + name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    testsupport::NginxServer nginx(root, testsupport::MakeTempDir("common-session-nginx"));
    std::string error;
    ASSERT_TRUE(nginx.Start(&error)) << error;

    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        Start(nginx.Url("/" + name));
        ASSERT_TRUE(RunUntilOutcome(200));
        EXPECT_EQ(outcome.events, std::vector<std::string>{"done"});
        // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing 64 MiB of binary
        // data.
        EXPECT_TRUE(outcome.body == bytes);
    }
}

}  // namespace
