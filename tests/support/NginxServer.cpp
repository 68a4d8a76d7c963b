/*
 * Runs one nginx child process per object, as a file server or as a TCP balancer. Start writes the
 * configuration into the work folder, forks nginx and waits until the pid file and a test connect
 * show it is ready; Stop ends and reaps it. Both follow the child through its pid and a pidfd,
 * which signals the exit without reaping the process. The log readers work on files in the work
 * folder, so they still answer after Stop. Extra configuration has to be set before Start, which
 * writes it out.
 */
#include "tests/support/NginxServer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/LoopbackPorts.h"

namespace testsupport {

namespace {

constexpr int kPortAttempts = 5;
constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kStopTimeout = std::chrono::seconds(10);
constexpr int kReadinessRetryMs = 10;

// A file that cannot be opened reads as an empty string, so a pid file not yet written simply
// fails the comparison in WaitUntilAccepting.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Rounds up so that poll does not spin on a zero timeout just before the deadline: 0.4 ms left
// gives 1. A deadline already past gives 0, because poll would take a negative timeout as an
// endless wait.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

// Waits until the process behind handle (a pidfd) has exited.
bool ExitsWithin(int handle, std::chrono::milliseconds timeout)
{
    // poll ignores a negative descriptor, so without a pidfd this sleeps for the whole timeout and
    // returns false.
    pollfd watched{handle, POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int ready = poll(&watched, 1, MillisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

}  // namespace

// choosePort keeps the fact that port was 0, since Start overwrites port with the number it picks.
NginxServer::NginxServer(std::string root, std::string workDir, uint16_t port, std::string host)
    : root(std::move(root)), workDir(std::move(workDir)), host(std::move(host)), port(port), choosePort(port == 0)
{
}

// A non-empty balancedPorts is what makes Launch write the balancer configuration; root stays
// empty and unused then.
NginxServer::NginxServer(std::string workDir, std::vector<uint16_t> balancedPorts)
    : workDir(std::move(workDir)), balancedPorts(std::move(balancedPorts)), host("127.0.0.1"), port(0),
      choosePort(true)
{
}

NginxServer::~NginxServer()
{
    Stop();
}

std::string NginxServer::Config(const std::string& root, const std::string& workDir, const std::string& host,
                                uint16_t port, const std::string& httpExtra, const std::string& serverExtra)
{
    std::ostringstream config;
    // Without a master process nginx never changes its user; the directive
    // only keeps a root nginx from handing its temporary folders to another.
    if (geteuid() == 0)
        config << "user root;\n";
    // With neither daemon nor master, nginx stays the very process that was forked, so its pid
    // file, the pidfd and SIGTERM all concern the same pid.
    config << "daemon off;\n"
           << "master_process off;\n"
           << "worker_processes 1;\n"
           << "pid " << Quoted(workDir + "/nginx.pid") << ";\n"
           << "error_log " << Quoted(workDir + "/error.log") << " info;\n"
           << "events { worker_connections 256; }\n"
           << "http {\n"
           << "    log_format requests '$request_method $request_uri $status $body_bytes_sent';\n"
           << "    access_log " << Quoted(workDir + "/access.log") << " requests;\n";
    // Launch creates the tmp folder these paths lie in before nginx starts.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        config << "    " << temp << "_temp_path " << Quoted(workDir + "/tmp/" + temp) << ";\n";
    // Both extras are inserted unchanged and so must consist of complete directives, semicolons
    // included.
    config << "    default_type application/octet-stream;\n"
           << httpExtra
           << "    server {\n"
           << "        listen " << host << ":" << port << ";\n"
           << "        root " << Quoted(root) << ";\n"
           << serverExtra
           << "    }\n"
           << "}\n";
    return config.str();
}

std::string NginxServer::BalancerConfig(const std::string& workDir, const std::string& host, uint16_t port,
                                        const std::vector<uint16_t>& balancedPorts)
{
    std::ostringstream config;
    // The module provides the stream block below, so it has to be loaded before that block is
    // read.
    config << "load_module " << kStreamModule << ";\n";
    if (geteuid() == 0)
        config << "user root;\n";
    // A proxied client takes two connections, one to the client and one to the backend, so 8192
    // serve about 4096 clients at once.
    config << "daemon off;\n"
           << "master_process off;\n"
           << "worker_processes 1;\n"
           << "worker_rlimit_nofile 16384;\n"
           << "pid " << Quoted(workDir + "/nginx.pid") << ";\n"
           << "error_log " << Quoted(workDir + "/error.log") << " notice;\n"
           << "events { worker_connections 8192; }\n"
           << "stream {\n"
           << "    upstream balanced {\n";
    for (uint16_t balanced : balancedPorts)
        config << "        server 127.0.0.1:" << balanced << ";\n";
    config << "    }\n"
           << "    server {\n"
           << "        listen " << host << ":" << port << " backlog=4096;\n"
           << "        proxy_pass balanced;\n"
           << "    }\n"
           << "}\n";
    return config.str();
}

// Call this while no child is running, because Launch overwrites child and childHandle.
bool NginxServer::Start(std::string* error)
{
    std::string failure;
    for (int attempt = 0; attempt < (choosePort ? kPortAttempts : 1); ++attempt) {
        if (choosePort)
            port = UnusedLoopbackPort();
        if (Launch(failure) && WaitUntilAccepting(failure))
            return true;
        // Reaps a child that started but did not become ready, so the next attempt begins without
        // one. After a failed fork there is no child and this does nothing.
        Stop();
        // Another process may have taken the chosen port in the meantime.
        if (ErrorLog().find("Address already in use") == std::string::npos)
            break;
    }
    if (error)
        *error = failure;
    return false;
}

bool NginxServer::Launch(std::string& error)
{
    std::error_code ignored;
    std::filesystem::create_directories(workDir + "/tmp", ignored);
    std::ofstream(workDir + "/nginx.conf")
        << (balancedPorts.empty() ? Config(root, workDir, host, port, httpExtra, serverExtra)
                                  : BalancerConfig(workDir, host, port, balancedPorts));
    // Emptied for every attempt, so that an "Address already in use" from an earlier port does not
    // cause another retry. output.log and access.log are not emptied here.
    std::ofstream(workDir + "/error.log", std::ios::trunc);
    std::filesystem::remove(workDir + "/nginx.pid", ignored);

    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> arguments = {kProgram,  "-p", workDir + "/", "-c", workDir + "/nginx.conf",
                                          "-e", workDir + "/error.log"};
    // These pointers lead into arguments, which must stay unchanged until execv.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The close-on-exec flag does not pass to the dup2 copies, so nginx keeps its standard streams
    // but not these descriptors.
    int output = open((workDir + "/output.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_t pid = fork();
    if (pid == 0) {
        // nginx must not outlive the process that started it, even a crashed test.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The signal mask survives fork and execv; a SIGTERM blocked in the calling thread could
        // otherwise stay blocked in nginx and delay Stop.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(nothing, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        execv(kProgram, argv.data());
        // A failed execv thus shows up as an early exit in WaitUntilAccepting, not as a failure of
        // Launch. _exit skips the exit handlers and stream buffers copied from the parent.
        _exit(127);
    }
    close(output);
    close(nothing);
    if (pid < 0) {
        error = std::string("cannot start ") + kProgram;
        return false;
    }
    child = pid;
    childHandle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return true;
}

// Ready once nginx has written its pid file (it does so after binding its
// port) and a connect to the port succeeds.
bool NginxServer::WaitUntilAccepting(std::string& error)
{
    const std::string expectedPid = std::to_string(child);
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
        std::string pid = ReadFile(workDir + "/nginx.pid");
        // Comparing pid and newline rejects a half-written file, such as "12" for 1234, and a
        // foreign process that answers on the same port.
        if (pid == expectedPid + "\n" && AcceptsConnections(host, port))
            return true;
        // Doubles as the pause between two checks, cut short when nginx exits.
        if (ExitsWithin(childHandle, std::chrono::milliseconds(kReadinessRetryMs))) {
            error = "nginx exited at start: " + ErrorLog() + ReadFile(workDir + "/output.log");
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            error = "nginx accepted no connection within the start time: " + ErrorLog();
            return false;
        }
    }
}

void NginxServer::Stop()
{
    if (child <= 0)
        return;
    kill(child, SIGTERM);
    if (!ExitsWithin(childHandle, kStopTimeout)) {
        kill(child, SIGKILL);
        ExitsWithin(childHandle, kStopTimeout);
    }
    // Until this call the exited child keeps its pid reserved, so the signals above cannot reach
    // an unrelated process.
    waitpid(child, nullptr, 0);
    if (childHandle >= 0)
        close(childHandle);
    childHandle = -1;
    // IsRunning relies on this value: it stays true after nginx exits by itself, until Stop is
    // called.
    child = -1;
}

std::string NginxServer::Url(const std::string& path) const
{
    return "http://" + host + ":" + std::to_string(port) + path;
}

std::string NginxServer::ErrorLog() const
{
    return ReadFile(workDir + "/error.log");
}

std::vector<std::string> NginxServer::AccessLogLines() const
{
    std::vector<std::string> lines;
    std::istringstream log(ReadFile(workDir + "/access.log"));
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> NginxServer::RequestedPaths() const
{
    std::vector<std::string> paths;
    for (const std::string& line : AccessLogLines()) {
        std::istringstream words(line);
        std::string method, path;
        // From "GET /a.xml 200 5" this takes "/a.xml"; a query string stays part of the path.
        words >> method >> path;
        paths.push_back(path);
    }
    return paths;
}

bool NginxServer::WaitForAccessLogLines(size_t count, std::chrono::milliseconds timeout) const
{
    // The watch is set before the first count, so a line written between counting and poll still
    // wakes the poll.
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(watch, (workDir + "/access.log").c_str(), IN_MODIFY);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool enough = false;
    for (;;) {
        enough = AccessLogLines().size() >= count;
        if (enough || std::chrono::steady_clock::now() > deadline)
            break;
        pollfd watched{watch, POLLIN, 0};
        if (poll(&watched, 1, MillisecondsUntil(deadline)) > 0) {
            char events[4096];
            // Drains the queued events until the non-blocking read finds none; left unread, they
            // would make every later poll return at once.
            while (read(watch, events, sizeof events) > 0) {
            }
        }
    }
    close(watch);
    return enough;
}

}  // namespace testsupport
