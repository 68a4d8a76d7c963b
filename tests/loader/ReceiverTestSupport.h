#pragma once
// Shared pieces of the report receiver's tests: the receiver program as a
// child process, a blocking client connection, the packets the updater
// builds, and running the load tool.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "loader/ErrorRecord.h"
#include "tests/loader/LoaderTestSupport.h"
#include "tests/support/TestPaths.h"

namespace receivertest {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<nlohmann::json> JsonLines(const std::string& path)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

inline std::string ToolPath(const std::string& tool)
{
    return testsupport::BinaryDir() + "/tools/" + tool + "/" + tool;
}

// Starts program with args; its standard output and error go to the files
// given (none: inherited). Returns the process id, 0 when it cannot start.
inline pid_t Spawn(std::vector<std::string> args, const std::string& output, const std::string& errors)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty())
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!errors.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": error " << spawned;
        return 0;
    }
    return pid;
}

// Runs program with args to its end; its exit code (-1 when it did not
// exit) and what it wrote to standard output and standard error.
struct ToolRun {
    int exitCode = -1;
    std::string output;
    std::string errors;
};

inline ToolRun RunTool(const std::vector<std::string>& args)
{
    const std::string folder = testsupport::MakeTempDir("tool_run");
    ToolRun run;
    const pid_t pid = Spawn(args, folder + "/stdout", folder + "/stderr");
    if (pid == 0)
        return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = ReadFile(folder + "/stdout");
    run.errors = ReadFile(folder + "/stderr");
    return run;
}

// The receiver on a free loopback port, writing to a file of its own, with
// the options given (by default it drops a connection idle for a second),
// started through launcher when one is given (a program and its arguments).
class ReceiverProcess {
public:
    explicit ReceiverProcess(std::vector<std::string> options = {"--idle-seconds", "1"},
                             std::vector<std::string> launcher = {})
    {
        const std::string folder = testsupport::MakeTempDir("report_receiver");
        output = folder + "/reports.jsonl";
        errors = folder + "/stderr.txt";
        std::vector<std::string> args = std::move(launcher);
        args.insert(args.end(), {ToolPath("report_receiver"), "--address", "127.0.0.1", "--port", "0", "--output",
                                 output});
        args.insert(args.end(), options.begin(), options.end());
        // No process: pid 0 would signal this test's whole process group.
        pid_ = Spawn(args, "", errors);
        if (pid_ == 0)
            return;
        const std::string prefix = "report_receiver: listening on 127.0.0.1:";
        // The last line it writes at start says how many it serves at once.
        loadertest::WaitFor([&] { return ReadFile(errors).find("listen queue up to") != std::string::npos; });
        const std::string banner = ReadFile(errors);
        if (banner.rfind(prefix, 0) == 0)
            port = std::stoi(banner.substr(prefix.size()));
    }
    ReceiverProcess(const ReceiverProcess&) = delete;
    ReceiverProcess& operator=(const ReceiverProcess&) = delete;
    ~ReceiverProcess()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        // A sanitizer's report at exit shows here too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the receiver did not end cleanly: " << ReadFile(errors);
    }

    size_t LineCount() const { return JsonLines(output).size(); }
    void Signal(int signal) const { kill(pid_, signal); }

    std::string output;
    std::string errors;  // what it writes to standard error
    int port = 0;

private:
    pid_t pid_ = 0;
};

// A blocking client connection whose reads give up after a while.
class Client {
public:
    // receiveBuffer (when not 0) sets the socket's receive buffer before it
    // connects; source (when given) is the loopback address it connects from.
    explicit Client(int port, int receiveBuffer = 0, const char* source = nullptr)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        timeval limit{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (receiveBuffer != 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (source) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, source, &local.sin_addr);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
                ADD_FAILURE() << "cannot bind to " << source;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { close(fd_); }

    void Send(const std::string& bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void FinishSending() { shutdown(fd_, SHUT_WR); }
    // The next byte from the server; -1 once the server has closed (or after the time limit).
    int ReadByte()
    {
        unsigned char byte = 0;
        return recv(fd_, &byte, 1, 0) == 1 ? byte : -1;
    }
    // Whether the server closes the connection within the limit; reads from
    // now on give up after that limit.
    bool ClosedWithin(std::chrono::milliseconds limit)
    {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
        timeval time{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &time, sizeof time);
        unsigned char byte = 0;
        const ssize_t n = recv(fd_, &byte, 1, 0);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
    int Fd() const { return fd_; }

    bool connected = false;

private:
    int fd_ = -1;
};

inline std::string Packet(uint16_t code, const char* installed, const char* manifest = "2.0")
{
    unsigned char packet[ErrorReportPacketSize];
    BuildErrorReportPacket(MakeErrorRecord(code, installed, manifest), 4242, packet);
    return std::string(reinterpret_cast<const char*>(packet), sizeof packet);
}

// Runs tools/report_load with the arguments given and returns the JSON line
// it prints (null when it printed none).
inline nlohmann::json RunLoad(const std::vector<std::string>& arguments)
{
    const std::string output = testsupport::MakeTempDir("report_load") + "/result.json";
    std::vector<std::string> args = {ToolPath("report_load")};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const pid_t pid = Spawn(args, output, "");
    if (pid == 0)
        return nullptr;
    int status = 0;
    waitpid(pid, &status, 0);
    return nlohmann::json::parse(ReadFile(output), nullptr, false);
}

}  // namespace receivertest
