// Names outside ASCII in both archive kinds, in the active code page: ZIP
// names marked UTF-8 and 7z names (UTF-16) are converted; a name the code
// page cannot hold fails the archive; Shift-JIS names whose second bytes are
// 0x5C are walked by characters, never split at that byte.
#include "extract/NameCodePage.h"

#include "extract/GZipExtractAction.h"
#include "extract/SevenZipExtractAction.h"
#include "tests/extract/ArchiveFixture.h"
#include "tests/extract/ZipWriter.h"
#include "tests/support/CodePage.h"

namespace {

using archivetest::ArchiveFixture;
using archivetest::StoredZip;
using archivetest::Tree;
using archivetest::TreeOf;
using archivetest::ZipEntry;

constexpr uint16_t kUtf8Name = 0x0800;

// The names of the archives in UTF-8 and in the code pages that hold them.
const char kJapaneseUtf8[] = "\xe8\xa1\xa8/\xe8\x83\xbd.txt";  // 表/能.txt
const char kJapanese932[] = "\x95\x5c";                        // 表, and 能 is \x94\x5c
const char kKoreanUtf8[] = "\xed\x95\x9c\xea\xb8\x80/\xed\x8c\x8c\xec\x9d\xbc.txt";  // 한글/파일.txt
const char kKorean949[] = "\xc7\xd1\xb1\xdb";                                          // 한글, and 파일 follows
const char kThaiUtf8[] = "\xe0\xb8\x81.txt";                                           // ก.txt

class NameCodePageTest : public ArchiveFixture {
protected:
    template <typename Action>
    int32_t Extract(const std::string& archive)
    {
        Action action;
        return action.Extract(archive.data(), static_cast<int64_t>(archive.size()), destination.c_str());
    }

    // top.txt, then one entry "n" under name, marked UTF-8 or not.
    static std::string ZipNamed(const std::string& name, uint16_t flags)
    {
        ZipEntry entry{name, "n", 3, 0600u << 16};
        entry.flags = flags;
        return StoredZip({ZipEntry{"top.txt", "top", 3, 0600u << 16}, entry});
    }
};

struct NameCase {
    const char* label;
    UINT codePage;
    std::string archive;  // a built 7z archive, or empty for ZipNamed(name, flags)
    std::string name;
    uint16_t flags;
    int32_t result;
    Tree tree;  // what the destination holds afterwards (on success)
};

TEST_F(NameCodePageTest, ArchiveNamesAreConvertedToTheCodePageOrRefused)
{
    const std::string ja932 = std::string(kJapanese932);
    const std::string ko949 = std::string(kKorean949);
    const NameCase cases[] = {
        {"7z Japanese, 932", 932, "japanese.7z", "", 0, kExtractSucceeded,
         {{ja932, "/"}, {ja932 + "\\\x94\x5c.txt", "ja"}, {"top.txt", "top"}}},
        {"7z Korean, 949", 949, "korean.7z", "", 0, kExtractSucceeded,
         {{ko949, "/"}, {ko949 + "\\\xc6\xc4\xc0\xcf.txt", "ko"}}},
        {"7z Japanese, 949", 949, "japanese.7z", "", 0, kExtractSucceeded,
         {{"\xf8\xfa", "/"}, {"\xf8\xfa\\\xd2\xf6.txt", "ja"}, {"top.txt", "top"}}},
        {"7z Korean, 932", 932, "korean.7z", "", 0, kExtractFailed, {}},
        {"7z Thai, 949", 949, "thai.7z", "", 0, kExtractFailed, {}},
        {"7z Thai, UTF-8", CP_UTF8, "thai.7z", "", 0, kExtractSucceeded, {{"a.txt", "a"}, {kThaiUtf8, "th"}}},
        {"ZIP Japanese, 932", 932, "", kJapaneseUtf8, kUtf8Name, kExtractSucceeded,
         {{ja932, "/"}, {ja932 + "\\\x94\x5c.txt", "n"}, {"top.txt", "top"}}},
        {"ZIP Korean, 949", 949, "", kKoreanUtf8, kUtf8Name, kExtractSucceeded,
         {{ko949, "/"}, {ko949 + "\\\xc6\xc4\xc0\xcf.txt", "n"}, {"top.txt", "top"}}},
        {"ZIP Korean, 932", 932, "", kKoreanUtf8, kUtf8Name, kExtractFailed, {}},
        {"ZIP Thai, 949", 949, "", kThaiUtf8, kUtf8Name, kExtractFailed, {}},
        {"ZIP not UTF-8 at all, 949", 949, "", "\xc7\xd1.txt", kUtf8Name, kExtractFailed, {}},
        {"ZIP Korean, UTF-8", CP_UTF8, "", kKoreanUtf8, kUtf8Name, kExtractSucceeded,
         {{"\xed\x95\x9c\xea\xb8\x80", "/"}, {std::string(kKoreanUtf8).replace(6, 1, "\\"), "n"}, {"top.txt", "top"}}},
        {"ZIP Shift-JIS bytes as stored, 932", 932, "", ja932 + "\\\x94\x5c.txt", 0, kExtractSucceeded,
         {{ja932, "/"}, {ja932 + "\\\x94\x5c.txt", "n"}, {"top.txt", "top"}}},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        const testsupport::ScopedCodePage codePage(c.codePage);
        if (!codePage.Active())
            continue;  // Windows: only the system's own code page
        std::filesystem::remove_all(Installed(""));
        std::filesystem::create_directories(Installed(""));
        const int32_t result = c.archive.empty() ? Extract<CGZipExtractAction>(ZipNamed(c.name, c.flags))
                                                 : Extract<C7ZipExtractAction>(Archive(c.archive));
        EXPECT_EQ(result, c.result);
        if (c.result == kExtractSucceeded) {
            EXPECT_EQ(TreeOf(destination), c.tree);
        }
        EXPECT_TRUE(WrittenOutsideDestination().empty());
    }
}

}  // namespace
