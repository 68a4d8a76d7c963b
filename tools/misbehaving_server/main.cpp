// misbehaving_server: an HTTP server that serves the files of a folder and
// applies one fault to the requests it matches, so that the built updater
// can be run against every way a server fails. Prints one line
// ("ready http://HOST:PORT/") once it listens, one line per request on
// standard error, and exits on SIGTERM or SIGINT.
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "tests/support/HttpFaults.h"
#include "tests/support/ScriptedHttpServer.h"

namespace {

namespace fs = std::filesystem;
using testsupport::HttpFault;
using testsupport::HttpFaultOptions;
using testsupport::HttpResponse;
using testsupport::HttpStep;
using testsupport::ServerConnection;

// The command line as plain values, filled by CLI11 in main and then only read. FaultyFolder keeps
// a reference to it, so it has to outlive the server.
struct Settings {
    std::string root;
    std::string host = "127.0.0.1";
    uint16_t port = 40180;
    // Has to be one of HttpFaultNames: FaultOptions and main dereference the lookup of this name
    // without a test, and the IsMember check on --fault is what makes that valid.
    std::string faultName = "none";
    // Negative means not given; 0 is a real position, a fault before the first byte.
    int64_t at = -1;
    // Empty means not given, which a plain number could not express because 0 is a length that can
    // be asked for.
    std::optional<int64_t> length;
    std::string status = "500 Internal Server Error";
    int intervalMs = 100;
    bool hold = false;
    std::string match;
    int times = 0;
};

// The request target of the request line ("GET /a/b HTTP/1.1" gives "/a/b").
std::string RequestTarget(const std::string& request)
{
    // Only the first line is parsed. A request without a line feed is taken whole, and one with
    // fewer than two words gives an empty target, which FileForTarget turns down.
    std::istringstream line(request.substr(0, request.find('\n')));
    std::string method, target;
    line >> method >> target;
    return target;
}

// The regular file below root that target names; none for a target that
// leaves root or names no file.
std::optional<fs::path> FileForTarget(const fs::path& root, std::string target)
{
    // The query and fragment do not take part in the file lookup: "/a.zip?x=1" looks for a.zip.
    // The target that Serve matches and logs still has them, because this function works on its
    // own copy.
    target = target.substr(0, target.find_first_of("?#"));
    // The bare "/" stops here, since there is no listing for the root folder.
    if (target.size() < 2 || target[0] != '/')
        return std::nullopt;
    // Normalising first folds inner ".." parts, so that one look at the first part is enough:
    // "/a/../b" becomes "b" and is served, while "/a/../../b" becomes "../b" and is turned down.
    // "//etc/x" leaves "/etc/x" after the first slash is cut; that is absolute and would replace
    // root in the join below.
    fs::path relative = fs::path(target.substr(1)).lexically_normal();
    if (relative.is_absolute() || relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    fs::path file = root / relative;
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

std::string ReadFile(const fs::path& path)
{
    // A file that cannot be opened and an empty file both give an empty text; callers cannot tell
    // them apart.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

HttpFaultOptions FaultOptions(const Settings& settings)
{
    HttpFaultOptions options;
    options.fault = *testsupport::HttpFaultNamed(settings.faultName);
    // A negative value leaves options.at as HttpFaultOptions sets it, and so keeps the fault's own
    // default position. The test also keeps -1 from becoming a huge size_t.
    if (settings.at >= 0)
        options.at = static_cast<size_t>(settings.at);
    options.length = settings.length;
    options.status = settings.status;
    options.interval = std::chrono::milliseconds(settings.intervalMs);
    options.hold = settings.hold;
    return options;
}

// Serves every connection: one request, answered from the folder, with the
// fault applied while the request matches and turns are left.
class FaultyFolder {
public:
    // The names in the initialisers are the parameter, not the member. The options are worked out
    // once here, so each faulty answer starts from the same ones.
    explicit FaultyFolder(const Settings& settings)
        : settings(settings), fault(FaultOptions(settings)), turnsLeft(settings.times)
    {
    }

    void Serve(ServerConnection& connection)
    {
        // Without a request there is nothing to answer, and no line is logged.
        if (!connection.ReadRequest())
            return;
        std::string target = RequestTarget(connection.Request());
        std::optional<fs::path> file = FileForTarget(settings.root, target);
        // A missing file is answered before TakesFault is asked, so a 404 never carries the fault
        // and never uses up one of the --times turns.
        if (!file) {
            Log(connection, target, "404");
            connection.Run({HttpStep::Send(HttpResponse("404 Not Found", {"Content-Length: 0"}, ""))});
            return;
        }
        bool faulty = TakesFault(target);
        Log(connection, target, faulty ? settings.faultName : "200");
        // Default options stand for the plain answer. The file is read anew for each request, so a
        // file changed between two requests is served in its new state.
        connection.Run(testsupport::FaultyResponse(faulty ? fault : HttpFaultOptions{}, ReadFile(*file)));
    }

private:
    bool TakesFault(const std::string& target)
    {
        // These tests come before the counter, so requests that do not match leave the turns
        // untouched. An empty match is found in every target.
        if (fault.fault == HttpFault::None || target.find(settings.match) == std::string::npos)
            return false;
        // fetch_sub reads and lowers the counter in one step, so two connections served at once
        // cannot take the same turn. With --times 2 it returns 2, 1, 0, -1: the first two matching
        // requests get the fault, the later ones the plain file. With 0 the counter is not
        // touched.
        return settings.times == 0 || turnsLeft.fetch_sub(1) > 0;
    }

    static void Log(const ServerConnection& connection, const std::string& target, const std::string& outcome)
    {
        // The line is put together first and written in one go, so that the pieces of lines from
        // different connections do not mix.
        std::ostringstream line;
        line << "request " << connection.Index() << ": GET " << target << " -> " << outcome << "\n";
        std::cerr << line.str() << std::flush;
    }

    const Settings& settings;
    // Constant after construction, so connections can share it without a lock; turnsLeft is the
    // only member that changes.
    const HttpFaultOptions fault;
    std::atomic<int> turnsLeft;
};

}  // namespace

int main(int argc, char** argv)
{
    Settings settings;
    CLI::App app{"Serves a folder over HTTP and applies one fault to the requests it matches."};
    app.add_option("--root", settings.root, "Folder to serve")->required()->check(CLI::ExistingDirectory);
    app.add_option("--host", settings.host, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--port", settings.port, "Port to listen on (0: a free port)")->capture_default_str();
    app.add_option("--fault", settings.faultName, "Fault to apply")
        ->check(CLI::IsMember(testsupport::HttpFaultNames()))
        ->capture_default_str();
    app.add_option("--at", settings.at,
                   "Bytes sent before the fault: of the header (stall-header), of the body (stall-body), "
                   "of the response (close-at, reset-at); default half; a stall holds back at least the last byte");
    int64_t length = 0;
    CLI::Option* lengthOption =
        app.add_option("--length", length, "Content-Length announced by wrong-length and huge-length");
    app.add_option("--status", settings.status, "Status (code and reason) sent by bad-status")->capture_default_str();
    app.add_option("--interval-ms", settings.intervalMs, "Pause between the bytes of trickle")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_flag("--hold", settings.hold,
                 "Keep the connection open after wrong-length, huge-length and bad-status instead of closing it");
    app.add_option("--match", settings.match, "Apply the fault only to request targets that contain this text");
    app.add_option("--times", settings.times, "Apply the fault to this many matching requests only (0: all)")
        ->check(CLI::NonNegativeNumber);
    CLI11_PARSE(app, argc, argv);
    // The option's count tells "--length 0" from no --length at all, which the value alone would
    // not.
    if (lengthOption->count() > 0)
        settings.length = length;

    // The signals are taken by sigwait below; block them before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Threads inherit the signal mask of the thread that creates them. One started earlier would
    // have the signals unblocked, and a SIGTERM delivered there would kill the process instead of
    // waking sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Declared before the server, whose handler refers to it: locals are destroyed in reverse
    // order, so the server goes first.
    FaultyFolder folder(settings);
    testsupport::ScriptedHttpServer server([&folder](ServerConnection& connection) { folder.Serve(connection); },
                                           settings.host, settings.port);
    if (!server.IsListening()) {
        std::cerr << "misbehaving_server: cannot listen on " << server.ListenError() << "\n";
        return 1;
    }
    // The refuse fault is about connecting, not about an answer, so it is carried out here. The
    // server listens first and then stops, and the ready line is still printed for this fault.
    if (*testsupport::HttpFaultNamed(settings.faultName) == HttpFault::Refuse)
        server.StopListening();
    // endl flushes, so a parent process that waits for this line on a pipe gets it at once.
    std::cout << "ready " << server.Url("/") << std::endl;

    int received = 0;
    // Requests are handled by the server while the main thread sleeps here. Returning normally
    // afterwards lets the destructors of the server and the folder run.
    sigwait(&stopSignals, &received);
    return 0;
}
