/*
 * Checks how version resources are read through GetFileVersionInfoSizeA, GetFileVersionInfoA and
 * VerQueryValueA, and how the stamp tool writes them. The input is real executables from the
 * fixtures folder, small PE and ELF images built here byte by byte, and damaged copies of both
 * kinds of PE file. Images go to a scratch folder, and a Reading then asks for the size, fetches
 * the block and answers queries from its own buffer. The stamp tests run the tool as a separate
 * process on a copy of a program, then read that copy back the same way.
 */
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "platform/posix/Paths.h"
#include "platform/posix/internal/BoundedFile.h"
#include "platform/posix/internal/ExecutableVersion.h"
#include "platform/posix/internal/VersionBlockWriter.h"
#include "platform/win32.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TestPrefix.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The version calls take Windows paths while the tests build host paths, so a path passes through
// here just before a call.
std::string Z(const std::string& hostPath) { return platform::ToWindowsPath(hostPath); }

Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncating matters because tests write images of different lengths to one path: a shorter image
// must not keep the tail of a longer one. The stream closes on return, so the file is complete
// when it is read.
void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes the low 16 bits of v, low byte first, and grows the buffer when it is too short. Put16(b,
// 0, 0x5A4D) stores 4D 5A, the letters "MZ".
void Put16(Bytes& b, size_t at, uint32_t v)
{
    if (b.size() < at + 2)
        b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The low half goes first: 0x00004550 becomes 50 45 00 00, which is "PE" and two zeros.
void Put32(Bytes& b, size_t at, uint32_t v)
{
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

void Put64(Bytes& b, size_t at, uint64_t v)
{
    Put32(b, at, static_cast<uint32_t>(v));
    Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// What the version API gives for one file: the block, its translations and
// the strings looked up under them.
struct Reading {
    // Stays false both when the size query gives 0 and when fetching the block fails. The lookups
    // below need it to be true, since after a size of 0 info is empty.
    bool ok = false;
    DWORD size = 0;
    Bytes info;

    explicit Reading(const std::string& windowsPath)
    {
        // Starts at 1 so that the check below proves the call itself set it to 0, also for files
        // it finds nothing in.
        DWORD handle = 1;
        size = GetFileVersionInfoSizeA(windowsPath.c_str(), &handle);
        EXPECT_EQ(0u, handle);
        if (size == 0)
            return;
        // The spare byte is not offered to the call and stays 0, so a text reaching the very end
        // of the block is still terminated when String reads it.
        info.assign(size + 1, 0);
        ok = GetFileVersionInfoA(windowsPath.c_str(), 0, size, info.data()) != FALSE;
    }

    // The root node begins with its own length, low byte first. This is the length the block
    // states, not the buffer size the API asked for.
    size_t BlockSize() const { return info[0] | info[1] << 8; }

    // Each translation is four bytes, language then code page, both low byte first: 12 04 B0 04 is
    // 0x0412 and 0x04B0 and belongs to the table "041204B0". A failed query gives an empty result.
    Bytes Translation() const
    {
        void* data = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &data, &length))
            return {};
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        return Bytes(bytes, bytes + length);
    }

    // Leaves text untouched when the query fails, so a caller reusing a string has to clear it
    // first.
    bool String(const std::string& path, std::string& text) const
    {
        void* data = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(info.data(), path.c_str(), &data, &length))
            return false;
        text = static_cast<const char*>(data);
        // For strings the API's length includes the terminating null.
        EXPECT_EQ(text.size() + 1, length);
        return true;
    }

    std::string FileVersion(const char* table) const
    {
        std::string text;
        return String(std::string("\\StringFileInfo\\") + table + "\\FileVersion", text) ? text : "<none>";
    }
};

std::string Fixture(const std::string& name) { return testsupport::SourceDir() + "/tests/fixtures/pe/" + name; }

TEST(VersionInfoTest, ReadsWhatTheWindowsVersionApiReadsFromRealExecutables)
{
    struct Case {
        const char* file;
        DWORD infoSize;  // what GetFileVersionInfoSizeA gives on Windows
        Bytes translation;
        const char* table;
        const char* fileVersion;
        uint32_t versionMS, versionLS;
    } cases[] = {
        {"ko", 956, {0x12, 0x04, 0xB0, 0x04}, "041204B0", "1, 0, 0, 1", 0x00010000, 0x00000001},
        {"en", 652, {0x09, 0x04, 0xB0, 0x04}, "040904B0", "2.3.4.5", 0x00020003, 0x00040005},
        {"two", 860, {0x09, 0x04, 0xB0, 0x04, 0x12, 0x04, 0xB0, 0x04, 0x11, 0x04, 0xE4, 0x04}, "041204B0", "3.0 ko",
         0x00030000, 0},
    };
    for (const Case& c : cases) {
        // The expected values hold for both machines, so each row is checked against a 32-bit and
        // a 64-bit executable.
        for (const char* machine : {"-i686.exe", "-x86_64.exe"}) {
            const std::string file = c.file + std::string(machine);
            SCOPED_TRACE(file);
            Reading reading(Z(Fixture(file)));
            ASSERT_TRUE(reading.ok);
            EXPECT_EQ(c.infoSize, reading.size);
            EXPECT_EQ(c.translation, reading.Translation());
            EXPECT_EQ(c.fileVersion, reading.FileVersion(c.table));
            std::string lowerCase;
            EXPECT_TRUE(reading.String("\\stringfileinfo\\" + std::string(c.table) + "\\FILEVERSION", lowerCase));
            EXPECT_EQ(c.fileVersion, lowerCase) << "keys compare without regard to case";

            void* data = nullptr;
            UINT length = 0;
            // The path "\" asks for the fixed part of the block, which holds the version as
            // numbers and not as text.
            ASSERT_TRUE(VerQueryValueA(reading.info.data(), "\\", &data, &length));
            ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), length);
            VS_FIXEDFILEINFO fixed;
            // Copied out because the result points into a byte buffer, which promises no alignment
            // for the structure.
            std::memcpy(&fixed, data, sizeof fixed);
            EXPECT_EQ(0xFEEF04BDu, fixed.dwSignature);
            EXPECT_EQ(c.versionMS, fixed.dwFileVersionMS);
            EXPECT_EQ(c.versionLS, fixed.dwFileVersionLS);
        }
    }
}

TEST(VersionInfoTest, EveryStringTableOfAFileIsReachable)
{
    Reading reading(Z(Fixture("two-x86_64.exe")));
    ASSERT_TRUE(reading.ok);
    EXPECT_EQ("3.0 en", reading.FileVersion("040904B0"));
    EXPECT_EQ("3.0 ja-1252", reading.FileVersion("041104E4"));
    // The file has no table for this language, while the next query names a table that exists and
    // a string it lacks. Both have to fail.
    EXPECT_EQ("<none>", reading.FileVersion("080404B0"));
    std::string text;
    EXPECT_FALSE(reading.String("\\StringFileInfo\\040904B0\\ProductName", text));
}

TEST(VersionInfoTest, FilesWithoutAVersionBlockGiveNothing)
{
    testsupport::ScopedPrefix prefix("version-none");
    const std::string notExecutable = prefix.Path() + "/text.exe";
    WriteBytes(notExecutable, Bytes{'h', 'e', 'l', 'l', 'o'});
    // Covers executables without a version resource, a text file with an .exe name, a file that
    // doesn't exist and a folder.
    for (const std::string& path : {Fixture("none-i686.exe"), Fixture("none-x86_64.exe"), notExecutable,
                                    prefix.Path() + "/missing.exe", prefix.Path()}) {
        SCOPED_TRACE(path);
        DWORD handle = 0;
        EXPECT_EQ(0u, GetFileVersionInfoSizeA(Z(path).c_str(), &handle));
        // Large enough for the fixtures' blocks, so the refusal can't be put down to a short
        // buffer.
        Bytes buffer(4096);
        EXPECT_FALSE(GetFileVersionInfoA(Z(path).c_str(), 0, static_cast<DWORD>(buffer.size()), buffer.data()));
    }
}

TEST(VersionInfoTest, ATooSmallBufferIsRefused)
{
    const std::string path = Z(Fixture("ko-i686.exe"));
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    ASSERT_EQ(956u, size);
    Bytes buffer(size, 0xAB);
    // One byte less than the size asked for is already too little.
    EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, size - 1, buffer.data()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

// A minimal PE image whose resource section holds one version resource:
// headers at 0, the section's raw data at 0x200 mapped at 0x1000.
struct MinimalPe {
    // The PE signature stands at 0x40. Its 4 bytes and the 20 of the file header come before the
    // optional header, which puts that at 0x58.
    static constexpr size_t kOptional = 0x40 + 24;
    static constexpr size_t kSectionRaw = 0x200;
    static constexpr uint32_t kSectionRva = 0x1000;
    // Three directories come first in the section, each a 16-byte header and one 8-byte entry: 3 *
    // 24 = 72 = 0x48. The data entry takes 16 bytes, so the block starts at 0x58.
    static constexpr size_t kDataEntry = 0x48;
    static constexpr size_t kData = 0x58;

    bool wide;
    size_t sectionHeader = 0;
    Bytes bytes;

    MinimalPe(const Bytes& block, bool wide) : wide(wide)
    {
        // PE32+ has a longer optional header, and its data directories start 16 bytes later. The
        // section header follows it, at 0x138 or 0x148, and its 40 bytes end well before 0x200.
        const size_t optionalSize = wide ? 240 : 224;
        const size_t directories = kOptional + (wide ? 112 : 96);
        sectionHeader = kOptional + optionalSize;
        const uint32_t resourceSize = static_cast<uint32_t>(kData + block.size());

        bytes.assign(kSectionRaw, 0);
        Put16(bytes, 0, 0x5A4D);
        // The field at 0x3C tells a reader where the PE signature is.
        Put32(bytes, 0x3C, 0x40);
        Put32(bytes, 0x40, 0x00004550);
        Put16(bytes, 0x44, wide ? 0x8664 : 0x14C);
        Put16(bytes, 0x46, 1);                                  // one section
        // A reader finds the section table by adding this size to the start of the optional
        // header, so it has to agree with sectionHeader.
        Put16(bytes, 0x54, static_cast<uint32_t>(optionalSize));
        Put16(bytes, kOptional, wide ? 0x20B : 0x10B);
        Put32(bytes, kOptional + (wide ? 108 : 92), 16);        // data directories
        // The resource directory is the third in the list, and entries take 8 bytes, hence 16
        // bytes in.
        Put32(bytes, directories + 16, kSectionRva);            // resources
        Put32(bytes, directories + 20, resourceSize);
        Put32(bytes, sectionHeader + 8, resourceSize);          // virtual size
        Put32(bytes, sectionHeader + 12, kSectionRva);
        Put32(bytes, sectionHeader + 16, resourceSize);         // raw size
        Put32(bytes, sectionHeader + 20, kSectionRaw);

        // type 16 -> name 1 -> language 0x409 -> data entry -> block
        const size_t r = kSectionRaw;
        // At 14 a directory counts its entries with numeric ids. The first entry follows at 16:
        // the id, then where it leads.
        Put16(bytes, r + 14, 1);
        Put32(bytes, r + 16, 16);
        // The high bit says that the entry leads to another directory. The rest, 0x18, counts from
        // the start of the resource section, not of the file.
        Put32(bytes, r + 20, 0x80000018);
        Put16(bytes, r + 0x18 + 14, 1);
        Put32(bytes, r + 0x18 + 16, 1);
        Put32(bytes, r + 0x18 + 20, 0x80000030);
        Put16(bytes, r + 0x30 + 14, 1);
        Put32(bytes, r + 0x30 + 16, 0x409);
        // Without the high bit the entry leads to the data entry and ends the tree.
        Put32(bytes, r + 0x30 + 20, kDataEntry);
        // Unlike the offsets in the directories, this is an address in the loaded image: 0x1058,
        // which the section header maps back to 0x258 in the file.
        Put32(bytes, r + kDataEntry, kSectionRva + kData);
        Put32(bytes, r + kDataEntry + 4, static_cast<uint32_t>(block.size()));
        // Fills the data entry's last 8 bytes with zeros, so that the block lands exactly at
        // kData.
        bytes.resize(r + kData);
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
};

// A minimal ELF file: header, section names, the version section, and the
// section header table (null, names, version).
Bytes MinimalElf(const Bytes& block, bool wide)
{
    // The length 11 is given because the literal contains nulls and would otherwise end at the
    // first. It also fixes where the version section's name starts, at 11, which the sections
    // below use.
    const std::string names = std::string("\0.shstrtab\0", 11) + platform::kVersionSectionName + '\0';
    const size_t header = wide ? 64 : 52;
    const size_t entry = wide ? 64 : 40;
    const size_t namesAt = header;
    const size_t blockAt = namesAt + names.size();
    // Rounds the end of the block up to a multiple of 8 for the section header table: 100 becomes
    // 104, and 104 stays.
    const size_t table = (blockAt + block.size() + 7) & ~size_t{7};

    // Everything starts as zeros, which already makes the first of the three entries the null
    // section.
    Bytes bytes(table + 3 * entry, 0);
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    std::memcpy(bytes.data(), "\x7f" "ELF", 4);
    // The three bytes give the class (2 for 64-bit, 1 for 32-bit), little-endian order and the
    // format version.
    bytes[4] = wide ? 2 : 1;
    bytes[5] = 1;
    bytes[6] = 1;
    std::memcpy(bytes.data() + namesAt, names.data(), names.size());
    std::memcpy(bytes.data() + blockAt, block.data(), block.size());
    if (wide) {
        // In both widths the header gets the table's offset, the size of an entry, the count of 3,
        // and 1 as the index of the section holding the names.
        Put64(bytes, 0x28, table);
        Put16(bytes, 0x3A, static_cast<uint32_t>(entry));
        Put16(bytes, 0x3C, 3);
        Put16(bytes, 0x3E, 1);
    } else {
        Put32(bytes, 0x20, static_cast<uint32_t>(table));
        Put16(bytes, 0x2E, static_cast<uint32_t>(entry));
        Put16(bytes, 0x30, 3);
        Put16(bytes, 0x32, 1);
    }
    // Type 3 is a string table and type 1 is plain program data. Each name is an offset into
    // names.
    const struct {
        uint32_t name, type;
        size_t offset, size;
    } sections[] = {{1, 3, namesAt, names.size()}, {11, 1, blockAt, block.size()}};
    for (size_t i = 0; i < 2; ++i) {
        // i + 1 steps over the null section.
        const size_t at = table + (i + 1) * entry;
        Put32(bytes, at, sections[i].name);
        Put32(bytes, at + 4, sections[i].type);
        if (wide) {
            Put64(bytes, at + 0x18, sections[i].offset);
            Put64(bytes, at + 0x20, sections[i].size);
        } else {
            Put32(bytes, at + 0x10, static_cast<uint32_t>(sections[i].offset));
            Put32(bytes, at + 0x14, static_cast<uint32_t>(sections[i].size));
        }
    }
    return bytes;
}

// One Korean table with a single string, and one translation matching it. The text goes beyond
// ASCII to test its way into the block and back. The test on false value lengths relies on the
// translation node coming last.
Bytes SampleBlock()
{
    platform::VersionDescription description;
    description.fileVersion[0] = 4;
    description.tables.push_back({0x0412, 0x04B0, {{"FileVersion", "4.0 한국어"}}});
    description.translations.emplace_back(0x0412, 0x04B0);
    return platform::BuildVersionBlock(description);
}

TEST(VersionInfoTest, ReadsBlocksFromMinimalPeAndElfImagesOfBothWidths)
{
    testsupport::ScopedPrefix prefix("version-minimal");
    const Bytes block = SampleBlock();
    // The same block goes into four containers, so a failure under one name points at the reading
    // of that container and not of the block.
    const struct {
        const char* name;
        Bytes image;
    } images[] = {{"pe32.exe", MinimalPe(block, false).bytes},
                  {"pe32plus.exe", MinimalPe(block, true).bytes},
                  {"elf32", MinimalElf(block, false)},
                  {"elf64", MinimalElf(block, true)}};
    for (const auto& image : images) {
        SCOPED_TRACE(image.name);
        const std::string path = prefix.Path() + "/" + image.name;
        WriteBytes(path, image.image);
        Reading reading(Z(path));
        ASSERT_TRUE(reading.ok);
        EXPECT_EQ(block.size(), reading.BlockSize());
        EXPECT_EQ("4.0 한국어", reading.FileVersion("041204B0")) << "texts come back in UTF-8";
    }
}

TEST(VersionInfoTest, StructuresThatLieAboutTheirSizesAreRejected)
{
    testsupport::ScopedPrefix prefix("version-lies");
    const Bytes block = SampleBlock();
    // Stays intact: each case below damages one field in a fresh copy, so no rejection can come
    // from an earlier case.
    const MinimalPe pe(block, false);
    const size_t r = MinimalPe::kSectionRaw;
    const size_t data = r + MinimalPe::kData;
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        // Says how wide the field is. Writing 32 bits over a 16-bit field would also damage its
        // neighbour and blur what the case tests.
        bool is32;
    } cases[] = {
        {"PE header offset beyond the file", 0x3C, 0x7FFFFFF0, true},
        {"section table beyond the file", 0x54, 0xFFF0, false},
        {"raw data beyond the file", pe.sectionHeader + 20, 0x7FFFFF00, true},
        {"subdirectory beyond the section", r + 20, 0x80007000, true},
        {"data entry larger than the section", r + MinimalPe::kDataEntry + 4, 0x100000, true},
        {"root longer than the resource", data, 0xFFFF, false},
        {"root shorter than its header", data, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = pe.bytes;
        if (c.is32)
            Put32(image, c.at, c.value);
        else
            Put16(image, c.at, c.value);
        const std::string path = prefix.Path() + "/lie.exe";
        WriteBytes(path, image);
        // The size query alone already has to refuse the file.
        EXPECT_EQ(0u, GetFileVersionInfoSizeA(Z(path).c_str(), nullptr));
    }
}

TEST(VersionInfoTest, ValuesThatLieAboutTheirLengthsStayInsideTheirNodes)
{
    testsupport::ScopedPrefix prefix("version-value-lies");
    Bytes block = SampleBlock();
    // The translation node (36 bytes with its 4-byte value) ends the block:
    // let its value claim more bytes than the node holds.
    const size_t translation = block.size() - 36;
    ASSERT_EQ(36u, block[translation]) << "the sample block's layout changed";
    // The value's length is the second field of a node. It now claims 1024 bytes in a node of 36.
    Put16(block, translation + 2, 0x400);
    const std::string path = prefix.Path() + "/lie.exe";
    WriteBytes(path, MinimalPe(block, true).bytes);
    Reading reading(Z(path));
    ASSERT_TRUE(reading.ok);
    EXPECT_TRUE(reading.Translation().empty());
    EXPECT_EQ("4.0 한국어", reading.FileVersion("041204B0")) << "the rest of the block still reads";
}

// Truncating or corrupting a real executable anywhere never reads outside
// its bytes (the sanitizer builds catch that); whatever a reading finds lies
// inside the caller's buffer.
TEST(VersionInfoTest, TruncatedAndCorruptedFixturesNeverReadOutsideTheirBytes)
{
    testsupport::ScopedPrefix prefix("version-corrupt");
    const Bytes original = ReadBytes(Fixture("ko-i686.exe"));
    const std::string path = prefix.Path() + "/damaged.exe";
    // A damaged file may be refused or may still be read, and both are fine. Only a result that
    // points outside the buffer is a failure.
    auto check = [&](const Bytes& damaged) {
        WriteBytes(path, damaged);
        Reading reading(Z(path));
        if (!reading.ok)
            return;
        for (const char* query : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\041204B0\\FileVersion"}) {
            void* data = nullptr;
            UINT length = 0;
            if (VerQueryValueA(reading.info.data(), query, &data, &length)) {
                const uint8_t* begin = static_cast<const uint8_t*>(data);
                EXPECT_GE(begin, reading.info.data());
                EXPECT_LE(begin + length, reading.info.data() + reading.info.size()) << query;
            }
        }
    };
    // The reader touches the headers (DOS, PE, sections: below 0x200) and
    // the resource section (raw bytes 0xC00 to 0xE38 in this fixture).
    const size_t headersEnd = 0x200, resourceStart = 0xC00, resourceEnd = 0xE38;
    // This is "VS_VERSION" in UTF-16, the start of the root node's key. The length of 20 is given
    // because every second byte is a null.
    const std::string key("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0", 20);
    const size_t block = std::string(original.begin(), original.end()).find(key);
    // Guards the fixed offsets above. If the fixture were rebuilt with another layout, the loops
    // below would damage bytes the reader never looks at and would prove nothing. A key that isn't
    // found fails here too.
    ASSERT_TRUE(block > resourceStart && block < resourceEnd) << "the fixture's layout changed";

    auto touched = [&](size_t at) { return at < headersEnd || (at >= resourceStart && at < resourceEnd); };
    // Cuts the file at each length inside the parts the reader touches, but only at every 64th
    // elsewhere, which keeps the number of files written down.
    for (size_t length = 0; length < original.size(); ++length)
        if (length % 64 == 0 || touched(length))
            check(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length)));
    for (size_t at = 0; at < original.size(); ++at) {
        if (!touched(at))
            continue;
        // The two extremes make lengths and offsets either vanish or grow very large. With 512
        // header bytes and 568 resource bytes this gives 2,160 damaged files.
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}}) {
            Bytes damaged = original;
            damaged[at] = value;
            check(damaged);
        }
    }
}

TEST(VersionInfoTest, ReadsTheBlockTheStampToolWritesIntoALinuxExecutable)
{
    testsupport::ScopedPrefix prefix("version-stamped");
    const std::string program = prefix.Path() + "/stamped";
    // Stamping rewrites the file itself, so the test works on a copy.
    std::filesystem::copy_file(testsupport::DemoDownloaderProgram(), program);
    // A --string with a table in front applies to that table, so the "ko" text replaces the
    // version in 041204B0 only. CompanyName is given without a table and is looked up in 041204B0
    // below.
    const std::string command = testsupport::StampVersionProgram() + " '" + program +
                                "' --file-version '5, 0, 2, 1' --translation 0409:04B0 --translation 0412:04B0"
                                " --string '041204B0:FileVersion=5, 0, 2, 1 ko' --string CompanyName=Maker";
    ASSERT_EQ(0, std::system(command.c_str()));
    Reading reading(Z(program));
    ASSERT_TRUE(reading.ok);
    EXPECT_EQ((Bytes{0x09, 0x04, 0xB0, 0x04, 0x12, 0x04, 0xB0, 0x04}), reading.Translation());
    EXPECT_EQ("5, 0, 2, 1", reading.FileVersion("040904B0"));
    EXPECT_EQ("5, 0, 2, 1 ko", reading.FileVersion("041204B0"));
    std::string company;
    EXPECT_TRUE(reading.String("\\StringFileInfo\\041204B0\\CompanyName", company));
    EXPECT_EQ("Maker", company);

    // Stamping again sets the new version in every table and keeps the
    // block's other strings and its translations; the program still runs.
    ASSERT_EQ(0, std::system((testsupport::StampVersionProgram() + " '" + program + "' --file-version 6.0.0.0").c_str()));
    Reading again(Z(program));
    EXPECT_EQ((Bytes{0x09, 0x04, 0xB0, 0x04, 0x12, 0x04, 0xB0, 0x04}), again.Translation());
    EXPECT_EQ("6.0.0.0", again.FileVersion("040904B0"));
    // The "ko" text set for this table earlier has given way to the new version.
    EXPECT_EQ("6.0.0.0", again.FileVersion("041204B0"));
    // String leaves its output alone on failure, so the old "Maker" could otherwise pass for a new
    // reading.
    company.clear();
    EXPECT_TRUE(again.String("\\StringFileInfo\\041204B0\\CompanyName", company));
    EXPECT_EQ("Maker", company);
    // Running the stamped program shows that the added block left it a working executable.
    EXPECT_EQ(0, std::system(("QL_DEMO_RECORD=/dev/null '" + program + "'").c_str()));

    // --new-block starts from nothing.
    ASSERT_EQ(0, std::system((testsupport::StampVersionProgram() + " '" + program +
                              "' --file-version 7.0.0.0 --new-block").c_str()));
    Reading fresh(Z(program));
    // No --translation was given and none is kept, so the block gets 0409:04B0 alone.
    EXPECT_EQ((Bytes{0x09, 0x04, 0xB0, 0x04}), fresh.Translation());
    EXPECT_FALSE(fresh.String("\\StringFileInfo\\040904B0\\CompanyName", company));
}

// Runs the stamp tool on a file; its exit status, and what it wrote.
int Stamp(const std::string& file, const std::string& options, std::string& output)
{
    const std::string log = file + ".stamp.log";
    // The options go to the shell as they are, so callers quote their own values. Both output
    // streams go to the log, since the tests look for the tool's error messages there.
    const int status =
        std::system((testsupport::StampVersionProgram() + " '" + file + "' " + options + " >'" + log + "' 2>&1").c_str());
    const Bytes text = ReadBytes(log);
    output.assign(text.begin(), text.end());
    std::filesystem::remove(log);
    return status;
}

// A Windows executable's resources cannot grow in place: the new block takes
// the old one's place, zeros fill the rest of its data, and the resource's
// size becomes the block's. Nothing else in the file changes.
TEST(VersionInfoTest, StampingAWindowsExecutableReplacesItsVersionResourceInPlace)
{
    testsupport::ScopedPrefix prefix("version-stamp-pe");
    for (const char* fixture : {"ko-i686.exe", "ko-x86_64.exe", "two-i686.exe", "two-x86_64.exe"}) {
        SCOPED_TRACE(fixture);
        const std::string program = prefix.Path() + "/" + fixture;
        std::filesystem::copy_file(Fixture(fixture), program);
        const Bytes before = ReadBytes(program);
        platform::PeVersionResource where;
        // Found before stamping, because where.length has to be the old block's room: stamping
        // overwrites the size in the data entry.
        ASSERT_TRUE(platform::FindPeVersionResource(platform::BoundedFile(program), where));

        std::string output;
        ASSERT_EQ(0, Stamp(program, "--file-version '1, 0, 0, 2' --string 'FileDescription=Stamped' --new-block", output))
            << output;

        Reading reading(Z(program));
        ASSERT_TRUE(reading.ok);
        EXPECT_EQ((Bytes{0x09, 0x04, 0xB0, 0x04}), reading.Translation());
        EXPECT_EQ("1, 0, 0, 2", reading.FileVersion("040904B0"));
        std::string description;
        EXPECT_TRUE(reading.String("\\StringFileInfo\\040904B0\\FileDescription", description));
        EXPECT_EQ("Stamped", description);
        void* data = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(reading.info.data(), "\\", &data, &length));
        VS_FIXEDFILEINFO fixed;
        std::memcpy(&fixed, data, sizeof fixed);
        EXPECT_EQ(0x00010000u, fixed.dwFileVersionMS);
        EXPECT_EQ(0x00000002u, fixed.dwFileVersionLS);

        const Bytes after = ReadBytes(program);
        // The loop below indexes both arrays by one offset, so a change in size has to end the
        // test here.
        ASSERT_EQ(before.size(), after.size());
        const size_t block = reading.BlockSize();
        // The data entry starts with the block's address, and the size follows 4 bytes later.
        const size_t sizeField = where.dataEntryOffset + 4;
        EXPECT_EQ(block, size_t{after[sizeField]} | size_t{after[sizeField + 1]} << 8 |
                             size_t{after[sizeField + 2]} << 16 | size_t{after[sizeField + 3]} << 24);
        size_t changedOutside = 0;
        size_t nonZeroPadding = 0;
        for (size_t at = 0; at < after.size(); ++at) {
            // Splits the file into the old block's room, the size field and the rest. If the room
            // were 600 bytes and the new block 400, the last 200 would have to be zero, and bytes
            // outside the room and the size field unchanged.
            const bool inData = at >= where.dataOffset && at < where.dataOffset + where.length;
            const bool inSize = at >= sizeField && at < sizeField + 4;
            if (!inData && !inSize && after[at] != before[at])
                ++changedOutside;
            if (inData && at >= where.dataOffset + block && after[at] != 0)
                ++nonZeroPadding;
        }
        EXPECT_EQ(0u, changedOutside);
        EXPECT_EQ(0u, nonZeroPadding);
    }
}

// A release build's own strings (CompanyName, FileDescription and the like)
// and its translations survive a stamp that gives only the version.
TEST(VersionInfoTest, StampingAWindowsExecutableKeepsItsOtherStrings)
{
    testsupport::ScopedPrefix prefix("version-stamp-pe-keeps");
    for (const char* fixture : {"ko-i686.exe", "ko-x86_64.exe"}) {
        SCOPED_TRACE(fixture);
        const std::string program = prefix.Path() + "/" + fixture;
        std::filesystem::copy_file(Fixture(fixture), program);
        std::string output;
        // Without --new-block the tool starts from the block already there, so only the version
        // should differ afterwards.
        ASSERT_EQ(0, Stamp(program, "--file-version '1, 0, 0, 2'", output)) << output;
        Reading reading(Z(program));
        ASSERT_TRUE(reading.ok);
        EXPECT_EQ((Bytes{0x12, 0x04, 0xB0, 0x04}), reading.Translation());
        EXPECT_EQ("1, 0, 0, 2", reading.FileVersion("041204B0"));
        std::string company;
        std::string description;
        EXPECT_TRUE(reading.String("\\StringFileInfo\\041204B0\\CompanyName", company));
        EXPECT_TRUE(reading.String("\\StringFileInfo\\041204B0\\FileDescription", description));
        EXPECT_EQ("Fixture Maker", company);
        EXPECT_EQ("Downloader fixture", description);
    }
}

TEST(VersionInfoTest, StampingAWindowsExecutableFailsClearlyAndChangesNothingWhenItCannot)
{
    testsupport::ScopedPrefix prefix("version-stamp-pe-fails");
    // Each case pairs a reason to refuse with a piece of the message expected. The 400 letters
    // take 800 bytes in UTF-16, more than the old block has room for, and 70000 doesn't fit the 16
    // bits of a version number.
    const struct {
        const char* fixture;
        std::string options;
        const char* message;
    } cases[] = {
        {"en-x86_64.exe", "--file-version 2.0.0.0 --string 'Comments=" + std::string(400, 'x') + "'", "does not fit"},
        {"none-i686.exe", "--file-version 2.0.0.0", "has no version resource"},
        {"en-x86_64.exe", "--file-version 2.0", "four numbers"},
        {"en-x86_64.exe", "--file-version 2.0.0.0.1", "four numbers"},
        {"en-x86_64.exe", "--file-version '2.0.0.70000'", "four numbers"},
        {"en-x86_64.exe", "--file-version '2.0.0.1 beta'", "four numbers"},
        {"en-x86_64.exe", "--file-version 2.0.0.0 --product-version 2.x", "four numbers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        // Several cases use the same fixture, and copy_file throws when its target exists. The
        // case's index in front keeps the names apart, as in "2-en-x86_64.exe".
        const std::string program = prefix.Path() + "/" + std::to_string(&c - cases) + "-" + c.fixture;
        std::filesystem::copy_file(Fixture(c.fixture), program);
        std::string output;
        EXPECT_NE(0, Stamp(program, c.options, output));
        EXPECT_NE(std::string::npos, output.find(c.message)) << output;
        // Compares the whole file with the untouched fixture, so a partial write before the
        // failure would be noticed.
        EXPECT_EQ(ReadBytes(Fixture(c.fixture)), ReadBytes(program));
    }
}

}  // namespace
