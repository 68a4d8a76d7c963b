// The record of the installed release: what it accepts as a newer release,
// and how it is read back.
#include "update/ReleaseRecord.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TestPrefix.h"

namespace {

namespace fs = std::filesystem;

TEST(SequenceTextTest, IsDigitsAndANewlineOfANumberThatFits)
{
    const struct {
        const char* text;
        bool read;
        uint64_t sequence;
    } cases[] = {
        {"0\n", true, 0},
        {"41\n", true, 41},
        {"18446744073709551615\n", true, UINT64_MAX},
        {"18446744073709551616\n", false, 0},  // one above the largest
        {"000000000000000000041\n", false, 0},  // longer than any number
        {"41", false, 0},
        {"41\n\n", false, 0},
        {" 41\n", false, 0},
        {"-1\n", false, 0},
        {"\n", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        uint64_t sequence = 7;
        EXPECT_EQ(ParseSequenceText(c.text, sequence), c.read) << c.text;
        EXPECT_EQ(sequence, c.read ? c.sequence : 7) << c.text;
    }
    uint64_t back = 0;
    EXPECT_TRUE(ParseSequenceText(SequenceText(UINT64_MAX), back));
    EXPECT_EQ(back, UINT64_MAX);
}

class ReleaseRecordTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(prefix.Drive('c') + "/inst"); }
    void WriteRecord(const std::string& text) const
    {
        std::ofstream(prefix.Drive('c') + "/inst/" + kReleaseRecordName, std::ios::binary) << text;
    }

    testsupport::ScopedPrefix prefix{"release-record"};
    const std::string folder = prefix.DrivePath('c', "inst\\");
};

// Without a record any release is newer; with one, only a higher number;
// a record that cannot be read lets none through.
TEST_F(ReleaseRecordTest, OnlyAHigherNumberIsNewer)
{
    EXPECT_TRUE(ReleaseIsNewer(folder, 0));
    ASSERT_TRUE(WriteReleaseRecord(folder, 5));
    EXPECT_FALSE(ReleaseIsNewer(folder, 4));
    EXPECT_FALSE(ReleaseIsNewer(folder, 5));
    EXPECT_TRUE(ReleaseIsNewer(folder, 6));

    for (const std::string& unreadable : {std::string("five\n"), std::string(), std::string(64, '1')}) {
        WriteRecord(unreadable);
        EXPECT_FALSE(ReleaseIsNewer(folder, UINT64_MAX)) << unreadable;
    }
    fs::remove(prefix.Drive('c') + "/inst/" + kReleaseRecordName);
    fs::create_directory(prefix.Drive('c') + "/inst/" + kReleaseRecordName);
    EXPECT_FALSE(ReleaseIsNewer(folder, UINT64_MAX)) << "a folder in the record's place";
}

}  // namespace
