// The publisher program: it writes the validation file and the manifest only
// for a release that every updater can download, unpack and then find up to
// date, and says why it refuses any other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utility>
#include <vector>

#include "loader/LoaderConfig.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TestPrefix.h"
#include "tools/publisher/ReleaseSigning.h"
#include "update/PackageInstall.h"
#include "update/PackageValidation.h"
#include "update/ReleaseSignature.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder with a tree/ folder in it, where packages are made with
// the real tools and published.
class PublisherTest : public ::testing::Test {
protected:
    // Archives are written to ../ from inside tree/, so they land in the scratch folder itself and
    // never become part of a later package.
    void SetUp() override { fs::create_directories(Scratch() + "/tree"); }

    const std::string& Scratch() const { return scratch; }

    static void WriteHostFile(const std::string& path, const std::string& content)
    {
        // Parent folders are made on demand, so names such as "good/ReleaseNotes.txt" need no
        // preparation.
        fs::create_directories(fs::path(path).parent_path());
        // The temporary stream is closed at the end of this statement, so the content is there for
        // a program started on the next line. An existing file is replaced.
        std::ofstream(path, std::ios::binary) << content;
    }

    static std::string ReadHostFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        // A missing file yields a marker instead of an error, so a comparison or search in the
        // caller fails with "<missing>" in its message. An empty file yields an empty string and
        // stays distinguishable.
        if (!in)
            return "<missing>";
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Puts files (relative name, content) into the scratch tree.
    void MakeTree(const std::vector<std::pair<std::string, std::string>>& files) const
    {
        for (const auto& [name, content] : files)
            WriteHostFile(Scratch() + "/tree/" + name, content);
    }

    // Runs a shell command in the scratch tree.
    void RunInTree(const std::string& command) const
    {
        // The command is not quoted, so it may be a chain with its own cd and &&. The redirection
        // added here binds only to the last command of such a chain; a noisy command further
        // forward needs its own.
        const std::string line = "cd '" + Scratch() + "/tree' && " + command + " >/dev/null 2>&1";
        // ASSERT_EQ needs a function returning void, and on failure it leaves only this helper,
        // not the test that called it.
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }

    // Runs the publisher on a package in the scratch folder; its exit status,
    // with what it printed in output (standard error too, unless errors is
    // given for it).
    int Publish(const std::string& package, const std::string& arguments, std::string& output,
                std::string* errors = nullptr)
    {
        const std::string program = testsupport::BinaryDir() + "/tools/publisher/publisher";
        const std::string printed = Scratch() + "/printed.txt";
        const std::string printedErrors = Scratch() + "/errors.txt";
        // Running in the scratch folder lets tests name packages, keys and output files
        // relatively. The arguments go to the shell as they are: a caller must quote blanks, & and
        // < itself, and may also append a redirection such as </dev/null.
        const std::string line = "cd '" + Scratch() + "' && '" + program + "' '" + package + "' " + arguments +
                                 " >'" + printed + "' " + (errors ? "2>'" + printedErrors + "'" : "2>&1");
        // The shell truncates printed.txt on each run, so output never holds text of an earlier
        // call.
        const int status = std::system(line.c_str());
        output = ReadHostFile(printed);
        if (errors)
            *errors = ReadHostFile(printedErrors);
        // std::system returns a wait status, which has to be decoded before it can be compared
        // with an exit code. A run that did not exit normally gives -1, which matches neither the
        // 0 nor the 1 that tests ask for.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Bytes that no archiver can shrink.
    static std::string Noise(size_t size)
    {
        std::string noise(size, '\0');
        // A fixed seed makes the bytes, and so the package sizes, the same on every run. The state
        // wraps modulo 2^32, and bits 16 to 23 are used because the low bits of such a generator
        // repeat after few steps. The first state is 1103527590; shifted right by 16 it is 16838,
        // whose low byte 0xC6 is the first byte.
        uint32_t state = 1;
        for (char& c : noise)
            c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
        return noise;
    }

    // The demo downloader with that FileVersion text, at a path below the
    // scratch tree.
    void StampedDownloader(const std::string& relative, const std::string& version) const
    {
        const std::string path = Scratch() + "/tree/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        // The copy is stamped, never the demo program, which other tests share. Overwriting lets a
        // test stamp the same path again.
        fs::copy_file(testsupport::DemoDownloaderProgram(), path, fs::copy_options::overwrite_existing);
        const std::string line = "'" + testsupport::StampVersionProgram() + "' '" + path + "' --file-version '" +
                                 version + "' >/dev/null";
        ASSERT_EQ(std::system(line.c_str()), 0);
    }

    // Initialised with the fixture object, which gtest builds anew for each test and before SetUp
    // runs, so SetUp can already use the path.
    const std::string scratch = testsupport::MakeTempDir("publisher");
};

TEST_F(PublisherTest, WritesAValidationFileAndManifestTheUpdaterAccepts)
{
    // Noise does not compress, so the 1200000 bytes survive packing. They exceed two chunks of
    // 524288 (1048576 bytes), which makes the package at least three chunks long in either format.
    MakeTree({{"QLGridData.bin", Noise(1200000)}});  // the package spans several chunks
    // The version is written with commas and blanks to show that it is carried as text: the same
    // spelling has to come back in the manifest's ver element.
    StampedDownloader("QLGridDownloader.exe", "1, 0, 0, 2");
    RunInTree("zip -q ../package.zip QLGridDownloader.exe QLGridData.bin && "
              "7zz a -t7z -bd ../package.7z QLGridDownloader.exe QLGridData.bin");

    // Both kinds write the same package.md4 and manifest, the second over the first, so every
    // check on those files has to stay inside the loop.
    for (const std::string kind : {"zip", "7z"}) {
        SCOPED_TRACE(kind);
        std::string output;
        std::string errors;
        // The URL is in shell quotes because of its ?, & and <>. Standard error is captured apart,
        // so that output holds nothing but the JSON that is parsed below.
        ASSERT_EQ(Publish("package." + kind,
                          "--version '1, 0, 0, 2' --url 'http://127.0.0.1:40180/pkg/package." + kind +
                              "?a=1&b=<2>' --validate-url http://127.0.0.1:40180/pkg/package.md4 "
                              "--validation-file package.md4 --json",
                          output, &errors),
                  0)
            << output << errors;

        const std::string package = ReadHostFile(Scratch() + "/package." + kind);
        // Division rounded up: a package of 1200000 bytes gives 1724287 / 524288 = 3 chunks, the
        // last one partly filled.
        const size_t chunks = (package.size() + 524287) / 524288;
        EXPECT_EQ(nlohmann::json::parse(output)["chunks"], chunks) << output;
        const std::string list = ReadHostFile(Scratch() + "/package.md4");
        // The list has one 16-byte entry per chunk and one more, so three chunks make 64 bytes.
        EXPECT_EQ(list.size(), 16 * (chunks + 1));
        // The updater's own validation function judges the publisher's list, so the two sides
        // cannot drift apart unnoticed.
        EXPECT_TRUE(ValidatePackage(list.data(), static_cast<int32_t>(list.size()), package.data(),
                                    static_cast<int64_t>(package.size())));
        const std::string manifest = ReadHostFile(Scratch() + "/QLDownloader_Update.xml");
        EXPECT_NE(manifest.find("<ver>1, 0, 0, 2</ver>"), std::string::npos) << manifest;
        // The & and the angle brackets must arrive escaped; written raw they would end the text of
        // the url element or break the XML.
        EXPECT_NE(manifest.find("<url>http://127.0.0.1:40180/pkg/package." + kind + "?a=1&amp;b=&lt;2&gt;</url>"),
                  std::string::npos)
            << manifest;
        EXPECT_NE(manifest.find("<url-validate>http://127.0.0.1:40180/pkg/package.md4</url-validate>"),
                  std::string::npos)
            << manifest;
    }
}

TEST_F(PublisherTest, TellsHowToServeTheReleaseAndHowLongItsDownloadTakes)
{
    // Longer at 1 Mbit/s than a whole run.
    const int run = kLoadTimeoutMs / 1000;
    // 1 Mbit/s carries 125000 bytes a second, so the noise alone takes run seconds plus 0.8 at
    // that speed. The size follows kLoadTimeoutMs, so the test still holds when the timeout
    // changes.
    MakeTree({{"QLGridData.bin", Noise(static_cast<size_t>(run) * 125000 + 100000)}});
    StampedDownloader("QLGridDownloader.exe", "1.0.0.1");
    RunInTree("zip -q ../package.zip QLGridDownloader.exe QLGridData.bin");
    const std::string arguments = "--version 1.0.0.1 --url http://h/package.zip --validate-url http://h/package.zip.md4";
    // The expected times come from the finished archive, not from the noise, because the
    // downloader and the ZIP headers are downloaded too.
    const double bits = 8.0 * static_cast<double>(ReadHostFile(Scratch() + "/package.zip").size());

    std::string output;
    std::string errors;
    ASSERT_EQ(Publish("package.zip", arguments + " --json", output, &errors), 0) << output << errors;
    const nlohmann::json summary = nlohmann::json::parse(output);
    EXPECT_EQ(summary["run_seconds"], run);
    EXPECT_DOUBLE_EQ(summary["download_seconds"]["1 Mbit/s"].get<double>(), bits / 1e6);
    EXPECT_DOUBLE_EQ(summary["download_seconds"]["10 Mbit/s"].get<double>(), bits / 1e7);
    EXPECT_DOUBLE_EQ(summary["download_seconds"]["100 Mbit/s"].get<double>(), bits / 1e8);

    // The second run is without --json and leaves errors untouched, so errors still holds the
    // advice of the JSON run for the comparison below.
    ASSERT_EQ(Publish("package.zip", arguments, output), 0) << output;
    // With --json the advice goes to standard error, without it to standard output; from the word
    // "Serve" on the two must be identical.
    EXPECT_EQ(errors.substr(errors.find("Serve")), output.substr(output.find("Serve")));
    for (const char* advice : {"status 200 with a Content-Length, no compression, no chunked transfer",
                               "\"Accept-Encoding: gzip, deflate\" but never inflates", "Publishing a release",
                               "never resumes"})
        EXPECT_NE(output.find(advice), std::string::npos) << advice << "\n" << output;
    // Gives the rest of the line from the searched text on, or an empty string when the text does
    // not occur. It reads output by reference, so it sees the latest run.
    const auto lineWith = [&output](const std::string& text) {
        const size_t at = output.find(text);
        return at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
    };
    EXPECT_NE(lineWith("   1 Mbit/s:").find("never get this release"), std::string::npos) << output;
    // Ten times the speed needs a tenth of the time, well within a run, so this line must carry no
    // remark about clients missing the release.
    EXPECT_EQ(lineWith("  10 Mbit/s:").find("get this release"), std::string::npos) << output;
    EXPECT_NE(lineWith(" 100 Mbit/s:"), "") << output;
}

TEST_F(PublisherTest, RefusesWhatTheUpdaterCouldNotUse)
{
    // Each subfolder of the tree supplies packages with one particular flaw; package.zip, made
    // from good/, is the sound one that the cases with faulty arguments use.
    StampedDownloader("good/QLGridDownloader.exe", "1.0.0.1");
    StampedDownloader("nested/QuillmereDownLoaderNet/QLGridDownloader.exe", "1.0.0.1");
    MakeTree({{"good/ReleaseNotes.txt", "notes"}, {"unversioned/QLGridDownloader.exe", "no version resource"}});
    // The order matters: package.zip takes ReleaseNotes.txt while it is still writable, and only
    // then does chmod make it read-only for readonly.zip.
    RunInTree("cd good && zip -q ../../package.zip QLGridDownloader.exe ReleaseNotes.txt && "
              "zip -q -P secret ../../locked.zip QLGridDownloader.exe && "
              "7zz a -t7z -bd ../../notes.7z ReleaseNotes.txt >/dev/null && "
              "chmod a-w ReleaseNotes.txt && zip -q ../../readonly.zip QLGridDownloader.exe ReleaseNotes.txt");
    // Zipped from the parent folder, so the downloader sits one level down in the archive instead
    // of at its top.
    RunInTree("cd nested && zip -q -r ../../nested.zip QuillmereDownLoaderNet");
    RunInTree("cd unversioned && zip -q ../../unversioned.zip QLGridDownloader.exe");
    StampedDownloader("windows/QLGridDownloader.exe", "1.0.0.1");
    MakeTree({{"windows/aux.txt", "a device on Windows"}, {"windows/notes.", "notes without their dot"}});
    // The lower-case twin is copied only after device.7z and dot.zip are made. Both spellings can
    // lie side by side only where file names are case-sensitive.
    RunInTree("cd windows && 7zz a -t7z -bd ../../device.7z QLGridDownloader.exe aux.txt >/dev/null && "
              "zip -q ../../dot.zip QLGridDownloader.exe notes. && cp QLGridDownloader.exe qlgriddownloader.exe && "
              "zip -q ../../twins.zip QLGridDownloader.exe qlgriddownloader.exe");
    WriteHostFile(Scratch() + "/plain.txt", "not an archive");
    // One byte over 1 GiB. The file is all zero bytes and no archive at all, so the expected
    // message about its size also shows that the size is judged before the content.
    RunInTree("truncate -s 1073741825 ../huge.zip");  // sparse: takes no room

    // Arguments without a fault of their own, for the cases in which the package is to blame.
    const std::string good = "--version 1.0.0.1 --url http://h/p.zip --validate-url http://h/p.md4";
    // Every case expects its own reason in the output, not just a refusal, so a package turned
    // down for something else does not pass. Limits are tried one step beyond: 256 characters of
    // version against 255, port 65536 against 65535. The bytes C2 A0 are a no-break space in
    // UTF-8, which looks like a blank but is not ASCII.
    const struct {
        const char* package;
        std::string arguments;
        const char* because;
    } cases[] = {
        {"package.zip", "--version 1.0.0.1 --url http://h/p.7z --validate-url http://h/p.md4", "names a 7z archive"},
        {"package.zip", "--version 1.0.0.1 --url http://mirror7z/p.zip --validate-url http://h/p.md4", "names a 7z archive"},
        {"package.zip", "--version 1.0.0.1 --url http://h/p.cab --validate-url http://h/p.md4", "names no archive kind"},
        {"package.zip", "--version " + std::string(256, '1') + " --url http://h/p.zip --validate-url http://h/p.md4",
         "at most 255"},
        {"package.zip", "--version 1.0.0.1 --url https://h/p.zip --validate-url http://h/p.md4", "plain http://"},
        {"package.zip", "--version 1.0.0.1 --url 'http://h/a b.zip' --validate-url http://h/p.md4", "updaters refuse"},
        {"package.zip", "--version 1.0.0.1 --url http://h/p.zip --validate-url http://user@h/p.md4", "updaters refuse"},
        {"package.zip", "--version 1.0.0.1 --url http://h:65536/p.zip --validate-url http://h/p.md4", "updaters refuse"},
        {"package.zip", "--version 1.0.0.0 --url http://h/p.zip --validate-url http://h/p.md4",
         "has the FileVersion \"1.0.0.1\", but the release announces \"1.0.0.0\""},
        {"huge.zip", good, "at most 1073741824 bytes (1 GiB)"},
        {"plain.txt", good, "neither a ZIP nor a 7z"},
        {"locked.zip", good, "trial extraction failed"},
        {"nested.zip", good, "has it at \"QuillmereDownLoaderNet/QLGridDownloader.exe\""},
        {"notes.7z", "--version 1.0.0.1 --url http://h/p.7z --validate-url http://h/p.md4",
         "no QLGridDownloader.exe at its top level"},
        {"unversioned.zip", good, "no FileVersion text"},
        {"readonly.zip", good, "\"ReleaseNotes.txt\" would be installed as a read-only file"},
        {"package.zip", "--version 1.0.0.1 --url http://h/package.zip --validate-url http://h/package.zip",
         "are the same"},
        {"package.zip", "--version 1.0.0.1 --url http://h/package.zip.md4 --validate-url http://h/package.zip",
         "look swapped"},
        {"package.zip", "--version 1.0.0.1 --url http://h/old.zip --validate-url http://h/package.zip.md4",
         "names the file \"old.zip\", but the package being published is package.zip"},
        {"package.zip", "--version '1.0.0.1\xC2\xA0' --url http://h/package.zip --validate-url http://h/v.md4",
         "outside printable ASCII"},
        {"package.zip", "--version 1.0.0.1 --url http://h/package.zip --validate-url http://h/v.md4 "
                        "--require-signature",
         "not signed and --require-signature"},
        {"device.7z", "--version 1.0.0.1 --url http://h/p.7z --validate-url http://h/p.md4",
         "the entry \"aux.txt\" has a component that Windows reads as a device"},
        {"dot.zip", good, "the entry \"notes.\" has a component that ends in a dot or a space"},
        {"twins.zip", good,
         "the entry \"qlgriddownloader.exe\" differs from another entry of the package only in letter case, and "
         "Windows reads both as one file (\"QLGridDownloader.exe\"): the updater refuses the whole package for it, "
         "on every platform; rename it"},
    };
    for (const auto& c : cases) {
        std::string output;
        // A status of exactly 1 is a deliberate refusal; a shell that cannot find the program
        // returns 127 and would fail here.
        EXPECT_EQ(Publish(c.package, c.arguments, output), 1) << c.package << " " << c.arguments;
        EXPECT_NE(output.find(c.because), std::string::npos) << output;
    }
    // Checked once after all the cases: these are the names a successful run on package.zip writes
    // by default, so no refusal may have left either of them.
    EXPECT_FALSE(fs::exists(Scratch() + "/package.zip.md4"));
    EXPECT_FALSE(fs::exists(Scratch() + "/QLDownloader_Update.xml"));
}

// Entry paths are judged as a client with the longest install folder,
// C:\Program Files (x86)\Quillmere\QuillmereDownLoaderNet\ (56 bytes), would
// install them (staging costs no length): a file path of 203 bytes fits (259
// in all), one of 204 does not, nor a folder path of 193 (Windows makes
// folders up to 248 bytes).
TEST_F(PublisherTest, JudgesEntryPathsByTheLongestInstallFolder)
{
    // 199 + 4 = 203 bytes, and with the 56 of the install folder 259. The next name is one byte
    // longer and comes to 260.
    const std::string fits = std::string(199, 'f') + ".txt";
    const std::string over = std::string(200, 'o') + ".txt";
    // 56 + 193 = 249, one more than the 248 bytes a folder path may have, so the message names 192
    // as the most.
    const std::string folder = std::string(193, 'd');
    StampedDownloader("long/QLGridDownloader.exe", "1.0.0.1");
    MakeTree({{"long/" + fits, "fits"}, {"long/" + over, "too long"}, {"long/" + folder + "/x.txt", "deep"}});
    // Each archive holds the downloader plus one entry at the limit, so nothing but that entry's
    // length can decide. The long file goes into both a ZIP and a 7z, because each format has its
    // own listing of names.
    RunInTree("cd long && zip -q ../../fits.zip QLGridDownloader.exe " + fits +
              " && zip -q ../../over.zip QLGridDownloader.exe " + over +
              " && 7zz a -t7z -bd ../../over.7z QLGridDownloader.exe " + over +
              " && zip -q -r ../../folder.zip QLGridDownloader.exe " + folder);

    const struct {
        const char* package;
        int status;
        std::string because;
    } cases[] = {
        {"fits.zip", 0, ""},
        {"over.zip", 1, "the entry \"" + over + "\" is too long"},
        {"over.7z", 1, "the entry \"" + over + "\" is too long"},
        {"folder.zip", 1, "the entry \"" + folder + "/\" is too long"},
    };
    for (const auto& c : cases) {
        // The URL ends in the package's own name, which keeps the checks on file name and archive
        // kind out of the result.
        const std::string url = std::string("http://h/") + c.package;
        std::string output;
        EXPECT_EQ(Publish(c.package, "--version 1.0.0.1 --url " + url + " --validate-url " + url + ".md4", output),
                  c.status)
            << c.package << ": " << output;
        // An accepted package has an empty reason, which is found in any output, so this line
        // tests only the refused ones.
        EXPECT_NE(output.find(c.because), std::string::npos) << output;
        if (c.status != 0) {
            EXPECT_NE(output.find("C:\\Program Files (x86)\\Quillmere\\QuillmereDownLoaderNet\\"), std::string::npos);
            // One operand is made a std::string so that the text is compared; two char pointers
            // would be compared by address.
            const char* most = c.package == std::string("folder.zip") ? "at most 192 bytes" : "at most 203 bytes";
            EXPECT_NE(output.find(most), std::string::npos) << output;
        }
    }
}

// The files go in place whole (never through a link), the manifest last, and
// a release that cannot write them all writes none; an unsigned release takes
// away the signature an earlier one left beside its validation file.
TEST_F(PublisherTest, PutsItsFilesInPlaceWholeOrNotAtAll)
{
    StampedDownloader("QLGridDownloader.exe", "1.0.0.1");
    RunInTree("zip -q ../package.zip QLGridDownloader.exe");
    const std::string release = "--version 1.0.0.1 --url http://h/package.zip --validate-url http://h/package.zip.md4";
    const std::string validation = Scratch() + "/package.zip.md4";
    const std::string manifest = Scratch() + "/QLDownloader_Update.xml";
    const std::string elsewhere = Scratch() + "/elsewhere.txt";
    WriteHostFile(elsewhere, "not the publisher's");
    // The obstacle lies at the manifest, the file written last. If the publisher met it only when
    // writing, the validation file would already be in place, and that is what the check on
    // validation below rules out.
    fs::create_symlink(elsewhere, manifest);

    std::string output;
    EXPECT_EQ(Publish("package.zip", release, output), 1);
    EXPECT_NE(output.find("is a symbolic link"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(validation)) << "a file was written before the release was refused";
    // The link's target is unchanged, so nothing was written through the link.
    EXPECT_EQ(ReadHostFile(elsewhere), "not the publisher's");

    fs::remove(manifest);
    // The link has to go first, or this run would be refused as well. The old signature belongs to
    // another package and would not match the new validation file.
    WriteHostFile(validation + ".sig", "an earlier release's signature");
    ASSERT_EQ(Publish("package.zip", release, output), 0) << output;
    EXPECT_NE(output.find("not signed"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(validation + ".sig"));
    const std::string list = ReadHostFile(validation);
    const std::string package = ReadHostFile(Scratch() + "/package.zip");
    EXPECT_TRUE(ValidatePackage(list.data(), static_cast<int32_t>(list.size()), package.data(),
                                static_cast<int64_t>(package.size())));
    EXPECT_NE(ReadHostFile(manifest).find("<ver>1.0.0.1</ver>"), std::string::npos);
    // No file with ".new-" in its name may remain in the scratch folder, after the refused run or
    // the successful one.
    for (const auto& item : fs::directory_iterator(Scratch()))
        EXPECT_EQ(item.path().filename().string().find(".new-"), std::string::npos) << item.path();
}

// A private key can be kept encrypted, its passphrase given in the
// environment and never asked for without a terminal; keygen writes both
// files or neither, and a key others can read is named.
TEST_F(PublisherTest, KeepsThePrivateKeySecret)
{
    const std::string program = testsupport::BinaryDir() + "/tools/publisher/publisher";
    const std::string key = Scratch() + "/release.key";
    // Returns the raw wait status, so callers may compare it with 0 only. The private key's path
    // is the same on every call, which is why the files must be removed before a second pair can
    // be made.
    const auto keygen = [&](const std::string& publicKey) {
        return std::system(("'" + program + "' keygen '" + key + "' '" + publicKey + "' >/dev/null 2>&1").c_str());
    };
    // Only the public key's path is taken, so a program that wrote the private key first would
    // leave it behind here.
    WriteHostFile(Scratch() + "/taken.pub", "a file already there");
    EXPECT_NE(keygen(Scratch() + "/taken.pub"), 0);
    EXPECT_FALSE(fs::exists(key)) << "keygen left half a key pair";
    for (const auto& item : fs::directory_iterator(Scratch()))
        EXPECT_EQ(item.path().filename().string().find(".new-"), std::string::npos) << item.path();

    // Set in the test's own environment, which every program started through std::system inherits.
    // The variable therefore stays in force for keygen and Publish until it is changed or unset
    // below.
    setenv("QL_RELEASE_KEY_PASSPHRASE", "correct horse", 1);
    ASSERT_EQ(keygen(Scratch() + "/release.pub"), 0);
    EXPECT_NE(ReadHostFile(key).find("ENCRYPTED PRIVATE KEY"), std::string::npos);

    StampedDownloader("QLGridDownloader.exe", "1.0.0.1");
    RunInTree("zip -q ../package.zip QLGridDownloader.exe");
    // The input from /dev/null is part of the argument string and reaches the shell unquoted.
    // Without it a test started from a terminal could stop and wait for a passphrase.
    const std::string release = "--version 1.0.0.1 --url http://h/package.zip --validate-url "
                                "http://h/package.zip.md4 --sign-key release.key </dev/null";
    std::string output;
    ASSERT_EQ(Publish("package.zip", release, output), 0) << output;
    EXPECT_EQ(output.find("can be read by others"), std::string::npos) << output;

    setenv("QL_RELEASE_KEY_PASSPHRASE", "wrong", 1);
    EXPECT_EQ(Publish("package.zip", release, output), 1);
    EXPECT_NE(output.find("with the passphrase in QL_RELEASE_KEY_PASSPHRASE"), std::string::npos) << output;
    // With the variable gone and no terminal to ask on, the encrypted key cannot be opened.
    // Unsetting it also makes the next keygen write a key without a passphrase.
    unsetenv("QL_RELEASE_KEY_PASSPHRASE");
    EXPECT_EQ(Publish("package.zip", release, output), 1);
    EXPECT_NE(output.find("standard input is not a terminal"), std::string::npos) << output;

    // Both files have to go, because keygen does not overwrite an existing one.
    fs::remove(key);
    fs::remove(Scratch() + "/release.pub");
    ASSERT_EQ(keygen(Scratch() + "/release.pub"), 0);
    // Added to the owner's read and write, 0600, the two bits give the 0644 that the message
    // names.
    fs::permissions(key, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
    // Readable keys bring a warning, not a refusal: the run must still succeed.
    ASSERT_EQ(Publish("package.zip", release, output), 0) << output;
    EXPECT_NE(output.find("can be read by others than its owner (mode 0644): chmod 600"), std::string::npos)
        << output;
}

// The rollout commands refuse what would leave clients without a manifest.
TEST_F(PublisherTest, RolloutChangesRefuseWhatWouldLeaveClientsWithoutAManifest)
{
    StampedDownloader("QLGridDownloader.exe", "1.0.0.1");
    RunInTree("zip -q ../package.zip QLGridDownloader.exe");
    const std::string program = testsupport::BinaryDir() + "/tools/publisher/publisher";
    // Absolute paths in shell quotes, shared by promote and halt, which take the manifest and the
    // split configuration as options.
    const std::string files = " --manifest '" + Scratch() + "/QLDownloader_Update.xml' --split-config '" + Scratch() +
                              "/split.conf'";
    const std::string release = "--version 1.0.0.1 --url http://h/package.zip --validate-url http://h/package.zip.md4";
    // Nothing has been published in this scratch folder, so there is no release to stage against,
    // promote or return to. The numbers lie just outside their ranges: 100 for a stage, which may
    // be 1 to 99, and 0 and 101 for promote, which takes 1 to 100.
    const struct {
        std::string command;
        const char* because;
    } cases[] = {
        {"'" + program + "' package.zip " + release + " --stage 20 --split-config split.conf",
         "no current release to stage against"},
        {"'" + program + "' package.zip " + release + " --stage 100 --split-config split.conf", "1 to 99 %"},
        {"'" + program + "' package.zip " + release + " --stage 20", "--stage needs --split-config"},
        {"'" + program + "' promote 50" + files, "no staged release"},
        {"'" + program + "' promote 0" + files, "from 1 to 100"},
        {"'" + program + "' promote 101" + files, "from 1 to 100"},
        {"'" + program + "' halt" + files, "no current release to return to"},
    };
    for (const auto& c : cases) {
        const std::string log = Scratch() + "/rollout.log";
        EXPECT_NE(std::system(("cd '" + Scratch() + "' && " + c.command + " >'" + log + "' 2>&1").c_str()), 0)
            << c.command;
        EXPECT_NE(ReadHostFile(log).find(c.because), std::string::npos) << c.command << "\n" << ReadHostFile(log);
    }
    // Refused commands must leave neither a split configuration nor a validation file.
    EXPECT_FALSE(fs::exists(Scratch() + "/split.conf"));
    EXPECT_FALSE(fs::exists(Scratch() + "/package.zip.md4"));
}

// publisher check fetches a live release as an updater does and says what
// clients do with each file; anything clients refuse makes it fail.
TEST_F(PublisherTest, ChecksALiveReleaseAsAnUpdaterFetchesIt)
{
    testsupport::NginxServer nginx(Scratch() + "/www", Scratch() + "/nginx");
    std::string error;
    ASSERT_TRUE(nginx.Start(&error)) << error;
    StampedDownloader("QLGridDownloader.exe", "1.0.0.2");
    // The package is built directly in the folder nginx serves. The publisher puts its validation
    // file and manifest beside the package, so the release is live as soon as Publish returns.
    RunInTree("mkdir -p ../www/qlgrid/QLDownloader && zip -q ../www/qlgrid/QLDownloader/package.zip "
              "QLGridDownloader.exe");
    const std::string folder = "www/qlgrid/QLDownloader/";
    std::string output;
    ASSERT_EQ(Publish(folder + "package.zip",
                      "--version 1.0.0.2 --url " + nginx.Url("/qlgrid/QLDownloader/package.zip") +
                          " --validate-url " + nginx.Url("/qlgrid/QLDownloader/package.zip.md4"),
                      output),
              0)
        << output;

    // Returns the exit status and leaves the printed text in output, which the expectations after
    // each call read.
    const auto check = [&](const std::string& path) {
        const std::string program = testsupport::BinaryDir() + "/tools/publisher/publisher";
        const std::string log = Scratch() + "/check.log";
        const int status = std::system(("'" + program + "' check '" + nginx.Url(path) + "' >'" + log + "' 2>&1").c_str());
        output = ReadHostFile(log);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string manifest = "/qlgrid/QLDownloader/QLDownloader_Update.xml";
    ASSERT_EQ(check(manifest), 0) << output;
    for (const char* line : {"ok      manifest: ", "version \"1.0.0.2\"", "ok      package: ", "ok      validation: ",
                             "ok      install: clients whose downloader is not \"1.0.0.2\" install this package"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;

    // The changes add up, so the order counts: the package gets one byte too many while its
    // validation file still exists, and only then is that file removed. The first case changes
    // nothing and asks for a manifest that is not there.
    const struct {
        std::string change;
        std::string path;
        const char* says;
    } cases[] = {
        {"", "/qlgrid/none.xml", "REFUSED manifest: "},
        {"printf x >>" + folder + "package.zip", manifest, "does not match its validation file"},
        {"rm " + folder + "package.zip.md4", manifest, "REFUSED validation: "},
    };
    for (const auto& c : cases) {
        // An empty change is skipped, since a command line ending in && is a syntax error for the
        // shell.
        if (!c.change.empty()) {
            ASSERT_EQ(std::system(("cd '" + Scratch() + "' && " + c.change).c_str()), 0);
        }
        EXPECT_EQ(check(c.path), 1) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.says << "\n" << output;
    }
}

// The signature is checked with the keys the updaters are built with, when
// publishing and on the live server.
TEST_F(PublisherTest, ChecksSignaturesWithTheKeysTheUpdatersTrust)
{
    const std::string program = testsupport::BinaryDir() + "/tools/publisher/publisher";
    // Two unrelated pairs: a signs the release, and b stands for updaters built with another key.
    for (const char* pair : {"a", "b"})
        ASSERT_EQ(std::system(("cd '" + Scratch() + "' && '" + program + "' keygen " + pair + ".key " + pair +
                               ".pub >/dev/null 2>&1")
                                  .c_str()),
                  0);
    testsupport::NginxServer nginx(Scratch() + "/www", Scratch() + "/nginx");
    std::string error;
    ASSERT_TRUE(nginx.Start(&error)) << error;
    StampedDownloader("QLGridDownloader.exe", "1.0.0.2");
    RunInTree("mkdir -p ../www/qlgrid && zip -q ../www/qlgrid/package.zip QLGridDownloader.exe");
    const std::string release = "--version 1.0.0.2 --url " + nginx.Url("/qlgrid/package.zip") + " --validate-url " +
                                nginx.Url("/qlgrid/package.zip.md4");
    // The first two cases are refused before a release exists. The third signs with the same key
    // and still gets release number 1, so the refused attempt used up no number. It also shows
    // that --check-key may be repeated and that one matching key is enough.
    const struct {
        std::string options;
        int status;
        const char* says;
    } cases[] = {
        {"--sign-key a.key --check-key b.pub", 1, "a.key is not the private half of any key given with --check-key"},
        {"--check-key a.pub", 1, "not signed, and updaters built with the keys given with --check-key refuse"},
        {"--sign-key a.key --check-key b.pub --check-key a.pub", 0, "signature of release 1 in"},
    };
    std::string output;
    for (const auto& c : cases) {
        EXPECT_EQ(Publish("www/qlgrid/package.zip", release + " " + c.options, output), c.status) << c.options;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.options << "\n" << output;
    }

    // Checks the live release as updaters built with just this one key would, and leaves the
    // printed text in output.
    const auto check = [&](const std::string& key) {
        const std::string log = Scratch() + "/check.log";
        const int status = std::system(("cd '" + Scratch() + "' && '" + program + "' check '" +
                                        nginx.Url("/qlgrid/QLDownloader_Update.xml") + "' --check-key " + key + " >'" +
                                        log + "' 2>&1")
                                           .c_str());
        output = ReadHostFile(log);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(check("a.pub"), 0) << output;
    EXPECT_NE(output.find("ok      signature: "), std::string::npos) << output;
    EXPECT_NE(output.find("release number 1"), std::string::npos) << output;
    // The same files on the server: only the trusted key differs, so the refusal comes from the
    // signature alone.
    EXPECT_EQ(check("b.pub"), 1) << output;
    EXPECT_NE(output.find("REFUSED signature: "), std::string::npos) << output;
}

// keygen makes a key pair once; publishing with its private key adds a
// signature file, named by the key's identifier, that verifies with its
// public key for the release's version, archive kind, sequence number and
// package only, and a file that holds no private key is refused.
TEST_F(PublisherTest, SignsReleasesWithAKeyPairOfItsOwn)
{
    const std::string program = testsupport::BinaryDir() + "/tools/publisher/publisher";
    const std::string keygen = "'" + program + "' keygen '" + Scratch() + "/release.key' '" + Scratch() +
                               "/release.pub' >/dev/null 2>&1";
    ASSERT_EQ(std::system(keygen.c_str()), 0);
    struct stat status {};
    ASSERT_EQ(stat((Scratch() + "/release.key").c_str(), &status), 0);
    // Only the owner may read and write the private key; group and others get no bits at all.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_NE(std::system(keygen.c_str()), 0) << "keygen overwrote a key pair";

    StampedDownloader("QLGridDownloader.exe", "1.0.0.1");
    RunInTree("zip -q ../package.zip QLGridDownloader.exe");
    const std::string release =
        "--version 1.0.0.1 --url http://h/package.zip --validate-url http://h/package.zip.md4 --sign-key ";
    std::string output;
    // The public half is offered as signing key. The run must fail before it writes the validation
    // file, which is checked two lines down.
    EXPECT_NE(Publish("package.zip", release + "release.pub", output), 0);
    EXPECT_NE(output.find("private key"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(Scratch() + "/package.zip.md4"));
    ASSERT_EQ(Publish("package.zip", release + "release.key", output), 0) << output;

    const std::string publicKeyInfo = ReadHostFile(Scratch() + "/release.pub");
    // The public key file is a fixed prefix followed by the bare key, and the verifier takes only
    // the key. The pointer below leads into publicKeyInfo, so that string must stay alive and
    // unchanged as long as verifies is used.
    ASSERT_EQ(publicKeyInfo.size(), kP256PublicKeyInfoPrefixSize + kP256PublicKeySize);
    const auto* publicKey =
        reinterpret_cast<const unsigned char*>(publicKeyInfo.data() + kP256PublicKeyInfoPrefixSize);
    const std::string signature = ReadHostFile(Scratch() + "/package.zip.md4.sig");
    const std::string package = ReadHostFile(Scratch() + "/package.zip");
    ASSERT_EQ(signature.size(), kReleaseSignatureFileSize);
    unsigned char digest[kSha256DigestSize];
    // The digest covers the whole file, prefix included, not just the bare key. Its first
    // kReleaseKeyIdSize bytes are stored in the signature file from offset 1.
    ASSERT_TRUE(ComputeSha256(publicKeyInfo.data(), publicKeyInfo.size(), digest));
    EXPECT_EQ(signature.substr(1, kReleaseKeyIdSize), std::string(reinterpret_cast<char*>(digest), kReleaseKeyIdSize))
        << "the key identifier is not the start of the public key file's SHA-256 digest";
    // Verifies as an updater that trusts one key. The sequence starts at 0 and must come back as
    // 1, the number of the first release signed with a new key, so a signature that verifies under
    // another number also counts as false.
    const auto verifies = [&](const std::string& version, int kind, const std::string& bytes) {
        uint64_t sequence = 0;
        return VerifyReleaseSignature(ReleaseKeys{publicKey, 1}, signature.data(),
                                      static_cast<int64_t>(signature.size()), version, kind, bytes.data(),
                                      static_cast<int64_t>(bytes.size()), sequence) &&
               sequence == 1;
    };
    EXPECT_TRUE(verifies("1.0.0.1", kArchiveZip, package));
    // Each of these calls changes one input and keeps the others, which shows that version,
    // archive kind and package bytes are each covered by the signature.
    EXPECT_FALSE(verifies("1.0.0.0", kArchiveZip, package));
    EXPECT_FALSE(verifies("1.0.0.1", kArchive7z, package));
    EXPECT_FALSE(verifies("1.0.0.1", kArchiveZip, package + "x"));
}

// Each release signed with a key gets a number above the last one signed
// with it, kept beside the key; a lower or equal number asked for is
// refused unless forced, and a forced one does not lower what is kept.
TEST_F(PublisherTest, NumbersTheReleasesOfAKeyUpwards)
{
    ASSERT_EQ(publisher::WriteKeyPair(Scratch() + "/release.key", Scratch() + "/release.pub"), "");
    StampedDownloader("QLGridDownloader.exe", "1.0.0.1");
    RunInTree("zip -q ../package.zip QLGridDownloader.exe");
    const std::string release = "--version 1.0.0.1 --url http://h/package.zip --validate-url "
                                "http://h/package.zip.md4 --sign-key release.key --json";
    // The steps share one key and build on each other. After 1 and 2, asking for 2 or 1 is refused
    // because neither is above the last number. Forced, 1 is signed as 1. A number may jump ahead
    // to 10, and the next automatic one is 11. Inserting or moving a step changes the numbers
    // expected after it.
    const struct {
        const char* options;
        int sequence;  // 0: refused
    } steps[] = {
        {"", 1},
        {"", 2},
        {" --sequence 2", 0},
        {" --sequence 1", 0},
        {" --sequence 1 --force-sequence", 1},
        {" --sequence 10", 10},
        {"", 11},
        {" --force-sequence", 0},  // only with a number
    };
    for (const auto& step : steps) {
        std::string output;
        std::string errors;
        const int status = Publish("package.zip", release + step.options, output, &errors);
        if (step.sequence == 0) {
            EXPECT_NE(status, 0) << step.options;
            continue;
        }
        ASSERT_EQ(status, 0) << step.options << ": " << errors;
        EXPECT_EQ(nlohmann::json::parse(output)["sequence"], step.sequence) << step.options;
    }
    // The counter lies beside the key as decimal text with a line end. The refused step at the end
    // has not moved it on from 11.
    EXPECT_EQ(ReadHostFile(Scratch() + "/release.key.sequence"), "11\n");
    // A counter that cannot be read as a number stops the release instead of starting again at 1,
    // which would hand out numbers already used.
    WriteHostFile(Scratch() + "/release.key.sequence", "eleven\n");
    std::string output;
    // Called without errors, so that output also holds standard error, where the message naming
    // the counter file may appear.
    EXPECT_NE(Publish("package.zip", release, output), 0);
    EXPECT_NE(output.find("release.key.sequence"), std::string::npos) << output;
}

}  // namespace
