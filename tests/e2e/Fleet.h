#pragma once
// A fleet of machines for end-to-end runs against one server: each machine a
// prefix of its own whose sockets connect from an address of its own, so that
// the server tells them apart as it tells clients on a network apart (a
// staged rollout's split, the report receiver's runs).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <set>

#include "tests/e2e/UpdaterHarness.h"
#include "tests/support/NginxServer.h"

namespace e2e {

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
        MakeDownloader(downloader, Downloader(), kOldVersion);
    }

    const std::string address;

    // An installed downloader the updater cannot replace.
    void MakeDownloaderReadOnly() const
    {
        fs::permissions(Downloader(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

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
    fs::path Downloader() const
    {
        return prefix / "drive_c/Program Files/Quillmere/QuillmereDownLoaderNet/QLGridDownloader.exe";
    }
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
inline std::string ManifestChosenFor(const std::string& address)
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

// The fixture of a fleet's runs: machines on 127.0.0.10 and up, and nginx
// serving the releases with the staged rollout's split configuration.
class FleetTest : public UpdaterRunFixture<> {
protected:
    FleetTest(const std::string& label, int machines)
        : UpdaterRunFixture(label), work(machine.Work()), split(work / "split.conf"), machines(machines)
    {
    }

    void SetUp() override
    {
        UpdaterRunFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (int number = 0; number < machines; ++number)
            fleet.push_back(std::make_unique<FleetMachine>(work / "fleet", number, machine.DemoDownloader()));
    }

    // nginx with the split configuration and the test's own lines (http,
    // server): it reads them at start, as at a reload.
    void Restart(const Release& release, const std::string& httpLines = "", const std::string& serverLines = "")
    {
        nginx.reset();
        nginx = std::make_unique<testsupport::NginxServer>(release.Root().string(), (work / "nginx").string(),
                                                           UpdatePort(), UpdateAddress());
        nginx->AddConfig("    include " + split.string() + ";\n" + httpLines,
                         "        location = " + std::string(kManifestPath) + " {\n" + serverLines +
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
    int machines;
    std::vector<std::unique_ptr<FleetMachine>> fleet;
    std::unique_ptr<testsupport::NginxServer> nginx;
};


}  // namespace e2e
