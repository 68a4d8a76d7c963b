#pragma once
// What an end-to-end test needs around the built updater: child processes
// with bounded waits, the report receiver on the report port, a machine (a
// fresh prefix with DefaultPath and, if wanted, an installed downloader) and
// a published release (package, validation file and manifest in a folder that
// a server on the update port serves). A machine runs the Linux build's
// programs on the platform layer, or the Windows build's under Wine.
//
// The updater's two endpoints are compiled in (QL_UPDATE_HOST and the report
// port), so these tests bind fixed ports. They run one at a time, and in a
// network namespace of their own where the system allows it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/FileVersion.h"
#include "loader/LoaderConfig.h"
#include "platform/posix/Paths.h"
#include "tests/e2e/BuildSettings.h"
#include "platform/win_registry.h"
#include "tests/support/ChunkDigests.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TestPrefix.h"
#include "tools/publisher/ReleaseSigning.h"
#include "update/MD4.h"
#include "update/PackageInstall.h"
#include "update/ReleaseSignature.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ChunkDigestList;

constexpr uint16_t kReportPort = 40131;
constexpr const char* kManifestPath = "/qlgrid/QLDownloader/QLDownloader_Update.xml";
constexpr const char* kReleaseFolder = "/qlgrid/QLDownloader/";
constexpr const char* kOldVersion = "1.0.0.1";
constexpr const char* kNewVersion = "1.0.0.2";
// DefaultPath of every machine: a path with a blank, as on a real system.
constexpr const char* kInstallRoot = "C:\\Program Files\\Quillmere";
constexpr const char* kDownloaderPath = "C:\\Program Files\\Quillmere\\QuillmereDownLoaderNet\\QLGridDownloader.exe";

// A run ends at most this long after it started (the watchdog's limit), plus
// up to a second before it starts; the rest is room for a loaded machine.
inline std::chrono::milliseconds WatchdogLimit() { return std::chrono::seconds(kLoadTimeoutMs / 1000 + 2); }
inline std::chrono::milliseconds RunDeadline() { return WatchdogLimit() + 15s; }

// The update server's address and port, from the compiled-in host.
inline std::string UpdateAddress()
{
    const std::string host = QL_UPDATE_HOST;
    return host.substr(0, host.rfind(':'));
}
inline uint16_t UpdatePort()
{
    const std::string host = QL_UPDATE_HOST;
    const size_t colon = host.rfind(':');
    return colon == std::string::npos ? 80 : static_cast<uint16_t>(std::stoi(host.substr(colon + 1)));
}
inline std::string UpdateUrl(const std::string& path) { return std::string("http://") + QL_UPDATE_HOST + path; }

// The end-to-end tests serve the update host themselves, so it has to be a
// loopback address of this machine.
inline bool UpdateHostIsLoopback() { return UpdateAddress().rfind("127.", 0) == 0; }

// Gives the test process a network namespace of its own with only the
// loopback interface, before any test starts a server or an updater: the
// fixed ports then meet no other process on the machine (an updater, a demo
// or a benchmark run by someone else, or a probe of the port), and nothing
// of the tests reaches them. Without the privilege for it the tests share
// the machine's network.
class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override
    {
        const int machine = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (machine < 0 || unshare(CLONE_NEWNET) != 0) {
            Note("no network namespace of their own");
        } else if (!LoopbackUp()) {
            setns(machine, CLONE_NEWNET);
            Note("the loopback interface of a new network namespace could not be brought up");
        }
        if (machine >= 0)
            close(machine);
    }

private:
    static bool LoopbackUp()
    {
        const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        bool up = control >= 0 && ioctl(control, SIOCGIFFLAGS, &request) == 0;
        if (up) {
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
            up = ioctl(control, SIOCSIFFLAGS, &request) == 0;
        }
        if (control >= 0)
            close(control);
        return up;
    }
    static void Note(const char* why)
    {
        std::fprintf(stderr, "end-to-end tests: %s; they share the machine's network\n", why);
    }
};

inline ::testing::Environment* const kPrivateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The complete lines of a file of JSON lines (a line still being written is
// left out).
inline std::vector<nlohmann::json> JsonLines(const fs::path& path)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);)
        if (!in.eof())
            lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// A child process whose standard output and error go to one file. It is
// killed if the test's thread ends first, and by the destructor if it still
// runs.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> argv, const fs::path& output,
                 const std::map<std::string, std::string>& environment = {}, const fs::path& directory = {})
    {
        std::vector<std::string> entries = Environment(environment);
        std::vector<char*> args = Pointers(argv);
        std::vector<char*> envp = Pointers(entries);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            dup2(out, 1);
            dup2(out, 2);
            if (!directory.empty() && chdir(directory.c_str()) != 0)
                _exit(127);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        close(out);
        if (pid > 0)
            handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    }
    ~ChildProcess()
    {
        if (Running()) {
            kill(pid, SIGKILL);
            Reap();
        }
        if (handle >= 0)
            close(handle);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Running() const { return pid > 0 && !status; }

    // The exit status (128 + the signal when it was killed) once the process
    // has ended, waiting at most timeout; none while it still runs.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout)
    {
        if (!Running())
            return status;
        pollfd ended{handle, POLLIN, 0};
        if (poll(&ended, 1, static_cast<int>(timeout.count())) != 1)
            return std::nullopt;
        Reap();
        return status;
    }

    void Stop()
    {
        if (Running()) {
            kill(pid, SIGTERM);
            if (!WaitForExit(5s)) {
                kill(pid, SIGKILL);
                Reap();
            }
        }
    }

private:
    static std::vector<std::string> Environment(const std::map<std::string, std::string>& overrides)
    {
        std::vector<std::string> entries;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (overrides.count(text.substr(0, text.find('='))) == 0)
                entries.push_back(text);
        }
        for (const auto& [name, value] : overrides)
            entries.push_back(name + "=" + value);
        return entries;
    }
    static std::vector<char*> Pointers(std::vector<std::string>& texts)
    {
        std::vector<char*> pointers;
        for (std::string& text : texts)
            pointers.push_back(text.data());
        pointers.push_back(nullptr);
        return pointers;
    }
    void Reap()
    {
        int raw = 0;
        if (waitpid(pid, &raw, 0) == pid)
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        else
            status = -1;
    }

    pid_t pid = -1;
    int handle = -1;  // pidfd: readable once the process has ended
    std::optional<int> status;
};

inline std::string Program(const std::string& relative) { return testsupport::BinaryDir() + "/" + relative; }

// Runs a program to its end, waiting at most timeout: its exit status, or
// none when it had to be killed.
inline std::optional<int> RunToEnd(std::vector<std::string> argv, const fs::path& output,
                                   const std::map<std::string, std::string>& environment,
                                   std::chrono::milliseconds timeout, const fs::path& directory = {})
{
    ChildProcess program(std::move(argv), output, environment, directory);
    return program.WaitForExit(timeout);
}

// tools/report_receiver on the report port, writing one JSON line per packet.
class ReportReceiver {
public:
    explicit ReportReceiver(const fs::path& work)
        : reports(work / "reports.jsonl"), log(work / "receiver.log"),
          process({Program("tools/report_receiver/report_receiver"), "--address", QL_REPORT_ADDRESS, "--port",
                   std::to_string(kReportPort), "--output", reports.string()},
                  log)
    {
    }

    // Waits until it listens; false (with its own message) when it cannot.
    bool Start(std::string& error)
    {
        if (WaitUntil([this] { return ReadFile(log).find("listening") != std::string::npos || !process.Running(); },
                      10s) &&
            process.Running())
            return true;
        error = "report receiver: " + ReadFile(log);
        return false;
    }

    std::vector<nlohmann::json> Reports() const { return JsonLines(reports); }
    std::vector<int> Codes() const
    {
        std::vector<int> codes;
        for (const nlohmann::json& report : Reports())
            codes.push_back(report.value("code", -1));
        return codes;
    }
    bool WaitForReports(size_t count, std::chrono::milliseconds timeout) const
    {
        return WaitUntil([&] { return Reports().size() >= count; }, timeout);
    }

private:
    fs::path reports;
    fs::path log;
    ChildProcess process;
};

// The install folder as names and contents, to see that nothing changed.
using FolderContents = std::map<std::string, std::string>;

inline FolderContents ContentsOf(const fs::path& folder)
{
    FolderContents contents;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error))
        contents[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? ReadFile(entry.path()) : "/";
    return contents;
}

// The build whose programs a machine runs: the Linux one on the platform
// layer, or the Windows one under Wine.
enum class Build { Linux, Windows };

// One build's programs: the updater, and the demo downloader, of which
// stamped copies stand for the installed and the published downloader.
struct Programs {
    Build build;
    fs::path updater;
    fs::path downloader;
    // Windows: the locale Wine runs in, such as ja_JP (code page 932) or
    // ko_KR (949), in its UTF-8 form; empty: C.UTF-8 (code page 1252).
    std::string locale = {};
};

inline Programs LinuxPrograms() { return {Build::Linux, Program("qlupdater"), testsupport::DemoDownloaderProgram()}; }

// A copy of a built demo downloader with a FileVersion of its own, as a file
// at path (the stamp tool writes either kind of executable).
inline void MakeDownloader(const fs::path& program, const fs::path& path, const std::string& version)
{
    fs::create_directories(path.parent_path());
    fs::copy_file(program, path, fs::copy_options::overwrite_existing);
    const fs::path log = path.string() + ".stamp.log";
    ASSERT_EQ(RunToEnd({testsupport::StampVersionProgram(), path.string(), "--file-version", version}, log, {}, 30s),
              0)
        << ReadFile(log);
    fs::remove(log);
}

// The Wine prefix the Windows build runs in: one per build folder, made on
// first use by scripts/wine-run (Wine's null graphics driver, no display;
// 20 s or more) and kept. The programs of a prefix share one wineserver,
// which makes their sockets: it has to run in the test's network namespace,
// so a session ends any server left from before, starts a persistent one of
// its own, and ends it (with every program of the prefix) when it ends.
// Each session writes DefaultPath into the 32-bit view of the registry,
// where the updater reads it; that first program also brings up Wine's own
// services, so the updater starts without waiting for them.
class WineSession {
public:
    explicit WineSession(const fs::path& log, std::string locale = {})
        : prefix(fs::path(testsupport::BinaryDir()) / "wine-e2e-prefix"), log(log), locale(std::move(locale))
    {
        if (!this->locale.empty() && !CompileLocale())
            return;
        Wineserver("-k");
        if (!fs::exists(prefix / kReady)) {
            fs::remove_all(prefix);
            if (!SetDefaultPath(10min) || !Wineserver("-w"))
                return;
            WriteFile(prefix / kReady, "");
        }
        // wineserver -p does not start while another server of the prefix runs.
        ready = Wineserver("-p") && SetDefaultPath(2min);
    }
    ~WineSession() { Wineserver("-k"); }
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;

    bool Ready() const { return ready; }
    const fs::path& Prefix() const { return prefix; }

    // Wine reads the programs' command lines in the locale's encoding; the
    // tests' texts are UTF-8. The code page of the programs is then 1252, or
    // the one of the session's locale.
    std::map<std::string, std::string> Environment() const
    {
        if (locale.empty())
            return {{"WINEPREFIX", prefix.string()}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
        const std::string name = locale + ".UTF-8";
        return {{"WINEPREFIX", prefix.string()}, {"LOCPATH", Locales().string()}, {"LANG", name}, {"LC_ALL", name}};
    }
    std::vector<std::string> Command(const fs::path& program, const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = {testsupport::SourceDir() + "/scripts/wine-run", program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

private:
    static constexpr const char* kReady = ".ql-e2e-ready";
    static constexpr const char* kWineserver = "/usr/bin/wineserver";

    // The session's locale, compiled once into a folder of the build (glibc's
    // locale sources and charmaps: Debian's locales package).
    static fs::path Locales() { return fs::path(testsupport::BinaryDir()) / "wine-locales"; }
    bool CompileLocale() const
    {
        const fs::path compiled = Locales() / (locale + ".UTF-8");
        if (fs::exists(compiled / "LC_CTYPE"))
            return true;
        fs::create_directories(Locales());
        const std::optional<int> status =
            RunToEnd({"/usr/bin/localedef", "-i", locale, "-f", "UTF-8", compiled.string()}, log, {}, 60s);
        EXPECT_EQ(status, 0) << "compiling the locale " << locale << ": " << ReadFile(log);
        return status == 0;
    }

    bool Wineserver(const std::string& option) const
    {
        const std::optional<int> status = RunToEnd({kWineserver, option}, log, Environment(), 60s);
        // -k finds no server to end when none runs.
        const bool done = status && (*status == 0 || option == "-k");
        EXPECT_TRUE(done) << "wineserver " << option << ": " << ReadFile(log);
        return done;
    }
    bool SetDefaultPath(std::chrono::milliseconds timeout) const
    {
        const std::optional<int> status =
            RunToEnd(Command("reg", {"add", "HKLM\\SOFTWARE\\Quillmere", "/v", "DefaultPath", "/t", "REG_SZ", "/d",
                                     kInstallRoot, "/f", "/reg:32"}),
                     log, Environment(), timeout);
        EXPECT_EQ(status, 0) << "writing DefaultPath into the Wine prefix: " << ReadFile(log);
        return status == 0;
    }

    fs::path prefix;
    fs::path log;
    std::string locale;
    bool ready = false;
};

// One machine: a fresh prefix whose DefaultPath names the install root, and
// a work folder for the record of launches and the logs. Both are removed
// after a test that passed and kept for a look after one that failed. A
// machine of the Windows build is a Wine session's prefix instead, which
// stays; the harness's own platform layer reads its files through it.
class Machine {
public:
    explicit Machine(const std::string& label, Programs programs = LinuxPrograms())
        : programs(std::move(programs)), work(testsupport::MakeTempDir(label + "-work"))
    {
        if (this->programs.build == Build::Windows) {
            wine = std::make_unique<WineSession>(work / "wine.log", this->programs.locale);
            prefix = std::make_unique<testsupport::ScopedPrefix>(
                testsupport::ScopedPrefix::Existing{wine->Prefix().string()});
            // The install root is the only place a run changes.
            std::error_code error;
            fs::remove_all(platform::ToHostPath(kInstallRoot), error);
            return;
        }
        prefix = std::make_unique<testsupport::ScopedPrefix>(label);
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SoftWare\\Quillmere", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(key, "DefaultPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(kInstallRoot),
                                 static_cast<DWORD>(std::strlen(kInstallRoot) + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    ~Machine()
    {
        if (::testing::Test::HasFailure())
            return;
        std::error_code error;
        fs::remove_all(work, error);
        if (!wine)
            fs::remove_all(prefix->Path(), error);
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // False when the Wine session could not be set up (the test has failed).
    bool Ready() const { return !wine || wine->Ready(); }
    const fs::path& Work() const { return work; }
    const fs::path& DemoDownloader() const { return programs.downloader; }
    fs::path Downloader() const { return platform::ToHostPath(kDownloaderPath); }
    fs::path InstallFolder() const { return Downloader().parent_path(); }

    void InstallDownloader(const std::string& version) { MakeDownloader(programs.downloader, Downloader(), version); }
    std::string InstalledVersion() const
    {
        ByteString version;
        return GetFileVersion(kDownloaderPath, version) ? version : "(none)";
    }

    // Starts the updater on this machine; the downloader records its starts
    // in Launches().
    std::unique_ptr<ChildProcess> StartUpdater(const std::vector<std::string>& args,
                                               const std::string& logName = "updater.log") const
    {
        const fs::path record = work / "launches.jsonl";
        if (wine) {
            std::map<std::string, std::string> environment = wine->Environment();
            environment["QL_DEMO_RECORD"] = platform::ToWindowsPath(record.string());
            return std::make_unique<ChildProcess>(wine->Command(programs.updater, args), work / logName, environment);
        }
        std::vector<std::string> argv = {programs.updater.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(
            argv, work / logName,
            std::map<std::string, std::string>{{"QLUPDATER_PREFIX", prefix->Path()},
                                               {"QL_DEMO_RECORD", record.string()}});
    }

    std::vector<nlohmann::json> Launches() const { return JsonLines(work / "launches.jsonl"); }

private:
    Programs programs;
    fs::path work;
    std::unique_ptr<WineSession> wine;
    std::unique_ptr<testsupport::ScopedPrefix> prefix;
};

// The outcome of one run of the updater, seen from outside.
struct RunOutcome {
    std::optional<int> exitStatus;  // none: it did not end within the deadline
    std::chrono::milliseconds elapsed{};
};

// An updater that ended by a signal crashed; one built with a sanitizer
// writes what it found to its log, and Wine what ended a Windows program.
inline void ExpectCleanEnd(const std::optional<int>& exitStatus, const fs::path& log)
{
    if (exitStatus) {
        EXPECT_LT(*exitStatus, 128) << "the updater was ended by signal " << *exitStatus - 128;
    }
    const std::string text = ReadFile(log);
    for (const char* sign : {"Sanitizer", "runtime error", "Unhandled exception", "wine: Unhandled"})
        EXPECT_EQ(text.find(sign), std::string::npos) << text;
}

// Runs the updater to its end, at most until the deadline. The downloader it
// starts may write its record only after the updater has ended.
inline RunOutcome RunUpdater(const Machine& machine, const std::vector<std::string>& args)
{
    const Clock::time_point start = Clock::now();
    std::unique_ptr<ChildProcess> updater = machine.StartUpdater(args);
    RunOutcome outcome;
    outcome.exitStatus = updater->WaitForExit(RunDeadline());
    outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ExpectCleanEnd(outcome.exitStatus, machine.Work() / "updater.log");
    return outcome;
}

// The nine parameters the tests start the updater with, and one more that
// is not forwarded.
inline const std::vector<std::string>& SampleArguments()
{
    static const std::vector<std::string> args = {"-user=demo", "/session", "token 3", "", "-", "de-DE",
                                                  "7",          "8",        "9",       "tenth"};
    return args;
}
// What the downloader receives: one leading '-' or '/' stripped, the first nine only.
inline nlohmann::json ForwardedSampleArguments()
{
    return nlohmann::json{"user=demo", "session", "token 3", "", "", "de-DE", "7", "8", "9"};
}

inline std::string ManifestText(const std::string& version, const std::string& packageUrl,
                                const std::string& validateUrl)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<update>\n  <ver>" + version + "</ver>\n  <url>" +
           packageUrl + "</url>\n  <url-validate>" + validateUrl + "</url-validate>\n</update>\n";
}

inline bool SignedReleases() { return !SigningKey().empty(); }

// The signature file of version and package (of the archive kind its bytes
// are) under a sequence number, made with the private key.
inline std::string SignatureOf(const std::string& version, const std::string& package,
                               const std::string& privateKey = SigningKey(), uint64_t sequence = 1)
{
    std::string signature;
    std::string publicKey;
    const ReleaseFacts facts{version, GetContentArchiveType(package.data(), static_cast<int64_t>(package.size())),
                             sequence};
    const std::string failed = publisher::SignRelease(privateKey, facts, package, signature, publicKey);
    EXPECT_EQ(failed, "");
    return signature;
}

enum class ArchiveKind { SevenZip, Zip };

inline void PrintTo(ArchiveKind kind, std::ostream* out) { *out << (kind == ArchiveKind::SevenZip ? "7z" : "ZIP"); }

// A release of the downloader below a web root, as the publisher makes it:
// the package (the new downloader and a release note), its validation file,
// its signature file where releases are signed, and the manifest at the
// manifest path.
class Release {
public:
    // The package holds a stamped copy of the demo downloader named, and
    // the extra files given (name with slashes, content). With extra files a
    // ZIP package is made by 7zz, which marks names outside ASCII as UTF-8.
    // The publisher is given the options too.
    Release(const fs::path& work, const fs::path& downloader, ArchiveKind kind,
            const std::string& version = kNewVersion, const std::map<std::string, std::string>& extraFiles = {},
            const std::vector<std::string>& publishOptions = {})
        : root(work / "www"), folder(root / fs::path(kReleaseFolder).relative_path()),
          packageName(std::string("QLGridDownloader_") + version + (kind == ArchiveKind::SevenZip ? ".7z" : ".zip")),
          downloader(downloader)
    {
        const fs::path staging = work / "staging";
        MakeDownloader(downloader, staging / "QLGridDownloader.exe", version);
        WriteFile(staging / "ReleaseNotes.txt", "QLGrid downloader " + version + "\n");
        std::vector<std::string> files = {"QLGridDownloader.exe", "ReleaseNotes.txt"};
        for (const auto& [name, content] : extraFiles) {
            fs::create_directories((staging / name).parent_path());
            WriteFile(staging / name, content);
            files.push_back(name);
        }
        fs::create_directories(folder);
        std::vector<std::string> archiver =
            kind == ArchiveKind::SevenZip ? std::vector<std::string>{"/usr/bin/7zz", "a", "-t7z", "-bd"}
            : extraFiles.empty()          ? std::vector<std::string>{"/usr/bin/zip", "-q"}
                                          : std::vector<std::string>{"/usr/bin/7zz", "a", "-tzip", "-bd"};
        archiver.push_back((folder / packageName).string());
        archiver.insert(archiver.end(), files.begin(), files.end());
        RunTool(archiver, staging, work / "archiver.log");
        std::vector<std::string> publisher = {
            Program("tools/publisher/publisher"), (folder / packageName).string(), "--version", version, "--url",
            PackageUrl(), "--validate-url", ValidateUrl(), "--validation-file", ValidationFile().string(),
            "--manifest", ManifestFile().string()};
        if (SignedReleases())
            publisher.insert(publisher.end(), {"--sign-key", SigningKey()});
        publisher.insert(publisher.end(), publishOptions.begin(), publishOptions.end());
        RunTool(publisher, work, work / "publisher.log");
    }

    const fs::path& Root() const { return root; }
    const fs::path& Downloader() const { return downloader; }
    fs::path PackageFile() const { return folder / packageName; }
    fs::path ValidationFile() const { return folder / (packageName + ".md4"); }
    fs::path SignatureFile() const { return SignatureUrl(ValidationFile().string()); }
    fs::path ManifestFile() const { return root / fs::path(kManifestPath).relative_path(); }
    std::string PackageUrl() const { return UpdateUrl(kReleaseFolder + packageName); }
    std::string ValidateUrl() const { return UpdateUrl(kReleaseFolder + packageName + ".md4"); }
    std::string PackagePath() const { return kReleaseFolder + packageName; }
    std::string ValidationPath() const { return kReleaseFolder + packageName + ".md4"; }
    std::string SignaturePath() const { return SignatureUrl(ValidationPath()); }
    // What the run fetches after the manifest, sorted.
    std::vector<std::string> PackagePaths() const
    {
        std::vector<std::string> paths = {PackagePath(), ValidationPath()};
        if (SignedReleases())
            paths.push_back(SignaturePath());
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // Puts other package bytes (with a validation file and, where releases
    // are signed, a signature that match them) at the URL named; the
    // manifest is rewritten to point there.
    void ServePackageAs(const std::string& name, const std::string& bytes)
    {
        fs::remove(PackageFile());
        fs::remove(ValidationFile());
        fs::remove(SignatureFile());
        packageName = name;
        WriteFile(PackageFile(), bytes);
        WriteFile(ValidationFile(), ChunkDigestList(bytes));
        if (SignedReleases())
            WriteFile(SignatureFile(), SignatureOf(kNewVersion, bytes));
        WriteFile(ManifestFile(), ManifestText(kNewVersion, PackageUrl(), ValidateUrl()));
    }

private:
    static void RunTool(std::vector<std::string> argv, const fs::path& directory, const fs::path& log)
    {
        ASSERT_EQ(RunToEnd(std::move(argv), log, {}, 60s, directory), 0) << ReadFile(log);
    }

    fs::path root;
    fs::path folder;
    std::string packageName;
    fs::path downloader;
};


// The fixture of every end-to-end run: a machine of the test's own and the
// report receiver listening. Skipped where the update host compiled in is
// not this machine.
template <class Base = ::testing::Test>
class UpdaterRunFixture : public Base {
protected:
    explicit UpdaterRunFixture(const std::string& label, Programs programs = LinuxPrograms())
        : machine(label, std::move(programs)), receiver(machine.Work())
    {
    }

    void SetUp() override
    {
        if (!UpdateHostIsLoopback())
            GTEST_SKIP() << "the update host " << QL_UPDATE_HOST << " is not on this machine";
        std::string error;
        ASSERT_TRUE(receiver.Start(error)) << error;
    }

    Machine machine;
    ReportReceiver receiver;
};

}  // namespace e2e
