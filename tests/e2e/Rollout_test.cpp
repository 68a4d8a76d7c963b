// A staged rollout served by nginx to many machines, each connecting from an
// address of its own: a share of the addresses gets the staged release, a
// halt takes every machine back to the current one, and a release promoted
// to all of them reaches every machine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <set>

#include "tests/e2e/UpdaterHarness.h"
#include "tests/support/NginxServer.h"

namespace e2e {
namespace {

using testsupport::NginxServer;

constexpr int kMachines = 20;
constexpr const char* kStagedVersion = "1.0.0.3";
// What the README's nginx recipe names: the split's variable, and the staged
// manifest the publisher writes beside the current one.
constexpr const char* kManifestVariable = "qlupdater_manifest";
constexpr const char* kStagedManifest = "QLDownloader_Update.staged.xml";

// One machine of the fleet: a prefix of its own with the downloader
// installed, whose sockets connect from its own loopback address.
class FleetMachine {
public:
    FleetMachine(const fs::path& folder, int number, const fs::path& downloader)
        : address("127.0.0." + std::to_string(10 + number)), prefix(folder / ("machine-" + std::to_string(number)))
    {
        fs::create_directories(prefix);
        EXPECT_EQ(Tool({Program("tools/prefix_setup/prefix_setup"), "default-path", kInstallRoot}), 0);
        MakeDownloader(downloader, prefix / "drive_c/Program Files/Quillmere/QuillmereDownLoaderNet/QLGridDownloader.exe",
                       kOldVersion);
    }

    const std::string address;

    std::unique_ptr<ChildProcess> StartUpdater() const
    {
        return std::make_unique<ChildProcess>(std::vector<std::string>{Program("qlupdater"), "-user=fleet"},
                                              prefix / "updater.log", Environment());
    }

    std::string InstalledVersion() const
    {
        const fs::path output = prefix / "version.txt";
        fs::remove(output);
        if (Tool({Program("tools/prefix_setup/prefix_setup"), "version", kDownloaderPath}, output) != 0)
            return "(none)";
        std::string version = ReadFile(output);
        return version.substr(0, version.find('\n'));
    }

private:
    std::map<std::string, std::string> Environment() const
    {
        return {{"QLUPDATER_PREFIX", prefix.string()},
                {"QLUPDATER_HOST_ADDRESS", address},
                {"QL_DEMO_RECORD", (prefix / "launches.jsonl").string()}};
    }
    std::optional<int> Tool(std::vector<std::string> argv, const fs::path& output = {}) const
    {
        return RunToEnd(std::move(argv), output.empty() ? prefix / "tool.log" : output, Environment(), 30s);
    }

    fs::path prefix;
};

// The manifest file nginx gives an address: the test's server answers
// /which with the split's choice for the client.
std::string ManifestChosenFor(const std::string& address)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(UpdatePort());
    inet_pton(AF_INET, UpdateAddress().c_str(), &server.sin_addr);
    std::string answer;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) {
        const std::string request = "GET /which HTTP/1.0\r\nHost: fleet\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[1024];
            for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;)
                answer.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    const size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? "(no answer)" : answer.substr(body + 4);
}

class RolloutTest : public UpdaterRunFixture<> {
protected:
    RolloutTest() : UpdaterRunFixture("rollout"), work(machine.Work()), split(work / "split.conf") {}

    void SetUp() override
    {
        UpdaterRunFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (SignedReleases())
            GTEST_SKIP() << "a halt in a key build signs the current release again, which the unsigned fleet "
                            "test does not do";
        for (int number = 0; number < kMachines; ++number)
            fleet.push_back(std::make_unique<FleetMachine>(work / "fleet", number, machine.DemoDownloader()));
    }

    // nginx with the split configuration: it reads it at start, as at a reload.
    void Restart(const Release& release)
    {
        nginx.reset();
        nginx = std::make_unique<NginxServer>(release.Root().string(), (work / "nginx").string(), UpdatePort(),
                                              UpdateAddress());
        nginx->AddConfig("    include " + split.string() + ";\n",
                         "        location = " + std::string(kManifestPath) + " {\n"
                         "            rewrite ^ " + kReleaseFolder + "$" + kManifestVariable + " break;\n"
                         "        }\n"
                         "        location = /which { return 200 $" + kManifestVariable + "; }\n");
        std::string error;
        ASSERT_TRUE(nginx->Start(&error)) << error;
    }

    // Runs the updater on every machine at once; the versions they have after.
    std::vector<std::string> RunFleet()
    {
        std::vector<std::unique_ptr<ChildProcess>> runs;
        for (const auto& member : fleet)
            runs.push_back(member->StartUpdater());
        std::vector<std::string> versions;
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_TRUE(runs[i]->WaitForExit(RunDeadline())) << fleet[i]->address << " did not end";
            versions.push_back(fleet[i]->InstalledVersion());
        }
        return versions;
    }

    // The addresses the split sends to the staged manifest.
    std::set<std::string> StagedGroup() const
    {
        std::set<std::string> group;
        for (const auto& member : fleet)
            if (ManifestChosenFor(member->address) == kStagedManifest)
                group.insert(member->address);
        return group;
    }

    // Every machine in the group has the staged version, every other one the
    // current version.
    void ExpectVersions(const std::vector<std::string>& versions, const std::set<std::string>& group,
                        const std::string& staged, const std::string& current) const
    {
        for (size_t i = 0; i < fleet.size(); ++i)
            EXPECT_EQ(versions[i], group.count(fleet[i]->address) ? staged : current) << fleet[i]->address;
    }

    static void Publisher(std::vector<std::string> args, const fs::path& log)
    {
        args.insert(args.begin(), Program("tools/publisher/publisher"));
        ASSERT_EQ(RunToEnd(std::move(args), log, {}, 60s), 0) << ReadFile(log);
    }

    fs::path work;
    fs::path split;
    std::vector<std::unique_ptr<FleetMachine>> fleet;
    std::unique_ptr<NginxServer> nginx;
};

TEST_F(RolloutTest, StagedReleaseReachesItsShareAndAHaltTakesEveryMachineBack)
{
    const Release current(work, machine.DemoDownloader(), ArchiveKind::SevenZip, kOldVersion);
    const Release staged(work, machine.DemoDownloader(), ArchiveKind::SevenZip, kNewVersion,
                         {"--stage", "20", "--split-config", split.string(), "--reload", "touch reloaded"});
    const std::string manifest = current.ManifestFile().string();
    EXPECT_NE(ReadFile(manifest).find(std::string("<ver>") + kOldVersion + "</ver>"), std::string::npos)
        << "staging changed the current manifest";
    EXPECT_TRUE(fs::exists(work / "reloaded")) << "the reload command did not run";
    ASSERT_NO_FATAL_FAILURE(Restart(current));

    // About a fifth of the addresses take the staged release; a machine whose
    // address is in the share stays in it as the share grows.
    const std::set<std::string> fifth = StagedGroup();
    EXPECT_FALSE(fifth.empty());
    EXPECT_LT(fifth.size(), fleet.size() / 2);
    ExpectVersions(RunFleet(), fifth, kNewVersion, kOldVersion);

    Publisher({"promote", "50", "--manifest", manifest, "--split-config", split.string()}, work / "promote.log");
    ASSERT_NO_FATAL_FAILURE(Restart(current));
    const std::set<std::string> half = StagedGroup();
    EXPECT_TRUE(std::includes(half.begin(), half.end(), fifth.begin(), fifth.end()));
    EXPECT_GT(half.size(), fifth.size());
    ExpectVersions(RunFleet(), half, kNewVersion, kOldVersion);

    // Halted: every machine goes back to the current release at its next run.
    Publisher({"halt", "--manifest", manifest, "--split-config", split.string()}, work / "halt.log");
    ASSERT_NO_FATAL_FAILURE(Restart(current));
    EXPECT_TRUE(StagedGroup().empty());
    EXPECT_FALSE(fs::exists(current.ManifestFile().parent_path() / kStagedManifest));
    ExpectVersions(RunFleet(), {}, kNewVersion, kOldVersion);

    // A new release, staged and then promoted to every machine.
    const Release next(work, machine.DemoDownloader(), ArchiveKind::Zip, kStagedVersion,
                       {"--stage", "20", "--split-config", split.string()});
    Publisher({"promote", "100", "--manifest", manifest, "--split-config", split.string()}, work / "all.log");
    ASSERT_NO_FATAL_FAILURE(Restart(current));
    EXPECT_TRUE(StagedGroup().empty());
    EXPECT_NE(ReadFile(manifest).find("<url>" + next.PackageUrl() + "</url>"), std::string::npos);
    ExpectVersions(RunFleet(), {}, kNewVersion, kStagedVersion);
    EXPECT_TRUE(receiver.Reports().empty());
}

}  // namespace
}  // namespace e2e
