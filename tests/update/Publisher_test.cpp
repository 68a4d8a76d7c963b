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
#include "tests/support/TestPaths.h"
#include "tests/support/TestPrefix.h"
#include "update/PackageValidation.h"
#include "update/ReleaseSignature.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder with a tree/ folder in it, where packages are made with
// the real tools and published.
class PublisherTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(Scratch() + "/tree"); }

    const std::string& Scratch() const { return scratch; }

    static void WriteHostFile(const std::string& path, const std::string& content)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    static std::string ReadHostFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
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
        const std::string line = "cd '" + Scratch() + "/tree' && " + command + " >/dev/null 2>&1";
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
        const std::string line = "cd '" + Scratch() + "' && '" + program + "' '" + package + "' " + arguments +
                                 " >'" + printed + "' " + (errors ? "2>'" + printedErrors + "'" : "2>&1");
        const int status = std::system(line.c_str());
        output = ReadHostFile(printed);
        if (errors)
            *errors = ReadHostFile(printedErrors);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Bytes that no archiver can shrink.
    static std::string Noise(size_t size)
    {
        std::string noise(size, '\0');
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
        fs::copy_file(testsupport::DemoDownloaderProgram(), path, fs::copy_options::overwrite_existing);
        const std::string line = "'" + testsupport::StampVersionProgram() + "' '" + path + "' --file-version '" +
                                 version + "' >/dev/null";
        ASSERT_EQ(std::system(line.c_str()), 0);
    }

    const std::string scratch = testsupport::MakeTempDir("publisher");
};

TEST_F(PublisherTest, WritesAValidationFileAndManifestTheUpdaterAccepts)
{
    MakeTree({{"QLGridData.bin", Noise(1200000)}});  // the package spans several chunks
    StampedDownloader("QLGridDownloader.exe", "1, 0, 0, 2");
    RunInTree("zip -q ../package.zip QLGridDownloader.exe QLGridData.bin && "
              "7zz a -t7z -bd ../package.7z QLGridDownloader.exe QLGridData.bin");

    for (const std::string kind : {"zip", "7z"}) {
        SCOPED_TRACE(kind);
        std::string output;
        std::string errors;
        ASSERT_EQ(Publish("package." + kind,
                          "--version '1, 0, 0, 2' --url 'http://127.0.0.1:40180/pkg/package." + kind +
                              "?a=1&b=<2>' --validate-url http://127.0.0.1:40180/pkg/package.md4 "
                              "--validation-file package.md4 --json",
                          output, &errors),
                  0)
            << output << errors;

        const std::string package = ReadHostFile(Scratch() + "/package." + kind);
        const size_t chunks = (package.size() + 524287) / 524288;
        EXPECT_EQ(nlohmann::json::parse(output)["chunks"], chunks) << output;
        const std::string list = ReadHostFile(Scratch() + "/package.md4");
        EXPECT_EQ(list.size(), 16 * (chunks + 1));
        EXPECT_TRUE(ValidatePackage(list.data(), static_cast<int32_t>(list.size()), package.data(),
                                    static_cast<int64_t>(package.size())));
        const std::string manifest = ReadHostFile(Scratch() + "/QLDownloader_Update.xml");
        EXPECT_NE(manifest.find("<ver>1, 0, 0, 2</ver>"), std::string::npos) << manifest;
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
    MakeTree({{"QLGridData.bin", Noise(static_cast<size_t>(run) * 125000 + 100000)}});
    StampedDownloader("QLGridDownloader.exe", "1.0");
    RunInTree("zip -q ../package.zip QLGridDownloader.exe QLGridData.bin");
    const std::string arguments = "--version 1.0 --url http://h/p.zip --validate-url http://h/p.md4";
    const double bits = 8.0 * static_cast<double>(ReadHostFile(Scratch() + "/package.zip").size());

    std::string output;
    std::string errors;
    ASSERT_EQ(Publish("package.zip", arguments + " --json", output, &errors), 0) << output << errors;
    const nlohmann::json summary = nlohmann::json::parse(output);
    EXPECT_EQ(summary["run_seconds"], run);
    EXPECT_DOUBLE_EQ(summary["download_seconds"]["1 Mbit/s"].get<double>(), bits / 1e6);
    EXPECT_DOUBLE_EQ(summary["download_seconds"]["10 Mbit/s"].get<double>(), bits / 1e7);
    EXPECT_DOUBLE_EQ(summary["download_seconds"]["100 Mbit/s"].get<double>(), bits / 1e8);

    ASSERT_EQ(Publish("package.zip", arguments, output), 0) << output;
    EXPECT_EQ(errors.substr(errors.find("Serve")), output.substr(output.find("Serve")));
    for (const char* advice : {"status 200 with a Content-Length, no compression, no chunked transfer",
                               "\"Accept-Encoding: gzip, deflate\" but never inflates", "Publishing a release",
                               "never resumes"})
        EXPECT_NE(output.find(advice), std::string::npos) << advice << "\n" << output;
    const auto lineWith = [&output](const std::string& text) {
        const size_t at = output.find(text);
        return at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
    };
    EXPECT_NE(lineWith("   1 Mbit/s:").find("never get this release"), std::string::npos) << output;
    EXPECT_EQ(lineWith("  10 Mbit/s:").find("get this release"), std::string::npos) << output;
    EXPECT_NE(lineWith(" 100 Mbit/s:"), "") << output;
}

TEST_F(PublisherTest, RefusesWhatTheUpdaterCouldNotUse)
{
    StampedDownloader("good/QLGridDownloader.exe", "1.0");
    StampedDownloader("nested/QuillmereDownLoaderNet/QLGridDownloader.exe", "1.0");
    MakeTree({{"good/ReleaseNotes.txt", "notes"}, {"unversioned/QLGridDownloader.exe", "no version resource"}});
    RunInTree("cd good && zip -q ../../package.zip QLGridDownloader.exe ReleaseNotes.txt && "
              "zip -q -P secret ../../locked.zip QLGridDownloader.exe && "
              "7zz a -t7z -bd ../../notes.7z ReleaseNotes.txt >/dev/null && "
              "chmod a-w ReleaseNotes.txt && zip -q ../../readonly.zip QLGridDownloader.exe ReleaseNotes.txt");
    RunInTree("cd nested && zip -q -r ../../nested.zip QuillmereDownLoaderNet");
    RunInTree("cd unversioned && zip -q ../../unversioned.zip QLGridDownloader.exe");
    WriteHostFile(Scratch() + "/plain.txt", "not an archive");
    RunInTree("truncate -s 1073741825 ../huge.zip");  // sparse: takes no room

    const std::string good = "--version 1.0 --url http://h/p.zip --validate-url http://h/p.md4";
    const struct {
        const char* package;
        std::string arguments;
        const char* because;
    } cases[] = {
        {"package.zip", "--version 1.0 --url http://h/p.7z --validate-url http://h/p.md4", "names a 7z archive"},
        {"package.zip", "--version 1.0 --url http://mirror7z/p.zip --validate-url http://h/p.md4", "names a 7z archive"},
        {"package.zip", "--version 1.0 --url http://h/p.cab --validate-url http://h/p.md4", "names no archive kind"},
        {"package.zip", "--version " + std::string(256, '1') + " --url http://h/p.zip --validate-url http://h/p.md4",
         "at most 255"},
        {"package.zip", "--version 1.0 --url https://h/p.zip --validate-url http://h/p.md4", "plain http://"},
        {"package.zip", "--version 1.0.0.0 --url http://h/p.zip --validate-url http://h/p.md4",
         "has the FileVersion \"1.0\", but the release announces \"1.0.0.0\""},
        {"huge.zip", good, "at most 1073741824 bytes (1 GiB)"},
        {"plain.txt", good, "neither a ZIP nor a 7z"},
        {"locked.zip", good, "trial extraction failed"},
        {"nested.zip", good, "has it at \"QuillmereDownLoaderNet/QLGridDownloader.exe\""},
        {"notes.7z", "--version 1.0 --url http://h/p.7z --validate-url http://h/p.md4",
         "no QLGridDownloader.exe at its top level"},
        {"unversioned.zip", good, "no FileVersion text"},
        {"readonly.zip", good, "\"ReleaseNotes.txt\" would be installed as a read-only file"},
    };
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(Publish(c.package, c.arguments, output), 1) << c.package << " " << c.arguments;
        EXPECT_NE(output.find(c.because), std::string::npos) << output;
    }
    EXPECT_FALSE(fs::exists(Scratch() + "/package.zip.md4"));
    EXPECT_FALSE(fs::exists(Scratch() + "/QLDownloader_Update.xml"));
}

// Entry paths are judged as a client with the longest install folder,
// C:\Program Files (x86)\Quillmere\QuillmereDownLoaderNet\ (56 bytes), stages
// them below ~qlupdate\new\ (14 more): a file path of 189 bytes fits (259
// in all), one of 190 does not, nor a folder path of 179 (Windows makes
// folders up to 248 bytes).
TEST_F(PublisherTest, JudgesEntryPathsByTheLongestInstallFolderAndItsStagingFolder)
{
    const std::string fits = std::string(185, 'f') + ".txt";
    const std::string over = std::string(186, 'o') + ".txt";
    const std::string folder = std::string(179, 'd');
    StampedDownloader("long/QLGridDownloader.exe", "1.0");
    MakeTree({{"long/" + fits, "fits"}, {"long/" + over, "too long"}, {"long/" + folder + "/x.txt", "deep"}});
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
        const std::string kind = fs::path(c.package).extension() == ".7z" ? "7z" : "zip";
        std::string output;
        EXPECT_EQ(Publish(c.package, "--version 1.0 --url http://h/p." + kind + " --validate-url http://h/p.md4", output),
                  c.status)
            << c.package << ": " << output;
        EXPECT_NE(output.find(c.because), std::string::npos) << output;
        if (c.status != 0) {
            EXPECT_NE(output.find("C:\\Program Files (x86)\\Quillmere\\QuillmereDownLoaderNet\\"), std::string::npos);
            const char* most = c.package == std::string("folder.zip") ? "at most 178 bytes" : "at most 189 bytes";
            EXPECT_NE(output.find(most), std::string::npos) << output;
        }
    }
}

// keygen makes a key pair once; publishing with its private key adds a
// signature file that verifies with its public key for the release's version
// and package only, and a file that holds no private key is refused.
TEST_F(PublisherTest, SignsReleasesWithAKeyPairOfItsOwn)
{
    const std::string program = testsupport::BinaryDir() + "/tools/publisher/publisher";
    const std::string keygen = "'" + program + "' keygen '" + Scratch() + "/release.key' '" + Scratch() +
                               "/release.pub' >/dev/null 2>&1";
    ASSERT_EQ(std::system(keygen.c_str()), 0);
    struct stat status {};
    ASSERT_EQ(stat((Scratch() + "/release.key").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_NE(std::system(keygen.c_str()), 0) << "keygen overwrote a key pair";

    StampedDownloader("QLGridDownloader.exe", "1.0");
    RunInTree("zip -q ../package.zip QLGridDownloader.exe");
    const std::string release = "--version 1.0 --url http://h/p.zip --validate-url http://h/p.md4 --sign-key ";
    std::string output;
    EXPECT_NE(Publish("package.zip", release + "release.pub", output), 0);
    EXPECT_NE(output.find("private key"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(Scratch() + "/package.zip.md4"));
    ASSERT_EQ(Publish("package.zip", release + "release.key", output), 0) << output;

    const std::string publicKeyInfo = ReadHostFile(Scratch() + "/release.pub");
    ASSERT_EQ(publicKeyInfo.size(), 27u + kP256PublicKeySize);
    const auto* publicKey = reinterpret_cast<const unsigned char*>(publicKeyInfo.data() + 27);
    const std::string signature = ReadHostFile(Scratch() + "/package.zip.md4.sig");
    const std::string package = ReadHostFile(Scratch() + "/package.zip");
    EXPECT_EQ(signature.size(), kP256SignatureSize);
    const auto verifies = [&](const std::string& version, const std::string& bytes) {
        return VerifyReleaseSignature(publicKey, signature.data(), static_cast<int32_t>(signature.size()), version,
                                      bytes.data(), static_cast<int64_t>(bytes.size()));
    };
    EXPECT_TRUE(verifies("1.0", package));
    EXPECT_FALSE(verifies("1.0.0.0", package));
    EXPECT_FALSE(verifies("1.0", package + "x"));
}

}  // namespace
