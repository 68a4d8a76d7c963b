// report_receiver: listens for the updater's report packets and writes one
// JSON line per packet (identifier, type, code, installed and manifest
// version, receive time); with --summary, sums up files of such lines.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <unistd.h>

#include "LineOutput.h"
#include "OpenFileLimit.h"
#include "HealthPage.h"
#include "HealthReport.h"
#include "ReportServer.h"
#include "ReportSummary.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_reopen = 0;
void OnSignal(int) { g_stop = 1; }
void OnHangUp(int) { g_reopen = 1; }

// Standard streams, the listening socket, epoll and the output file.
constexpr long ReservedDescriptors = 16;

// A file that cannot be opened leaves the line empty, just as an empty file does, and both give
// "unknown". A system without the /proc entry thus loses one detail of the start message and
// nothing else.
std::string ReadFirstLine(const char* path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line.empty() ? "unknown" : line;
}

// Reads one file into the summary; false with a message when it is not a
// file of the receiver's lines (a folder, or lines of which none is one).
bool AddFile(receiver::ReportSummary& summary, const std::string& path)
{
    std::error_code failure;
    if (std::filesystem::is_directory(path, failure)) {
        std::cerr << "report_receiver: " << path << " is a folder, not a file of the receiver's lines\n";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        std::cerr << "report_receiver: cannot read " << path << ": " << std::strerror(errno) << '\n';
        return false;
    }
    const receiver::SummaryCounts before = summary.Counts();
    for (std::string line; std::getline(in, line);)
        summary.AddLine(line);
    const uint64_t lines = summary.Counts().lines - before.lines;
    if (lines > 0 && summary.Counts().unreadable - before.unreadable == lines) {
        std::cerr << "report_receiver: " << path << " is not a file of the receiver's lines (none of its " << lines
                  << " lines is one)\n";
        return false;
    }
    return true;
}

// Reads an access log into the report; false with a message when it cannot
// be read or none of its lines is of the combined format.
bool AddAccessLog(receiver::HealthReport& report, const std::string& path)
{
    std::error_code failure;
    std::ifstream in(path);
    if (std::filesystem::is_directory(path, failure) || !in) {
        std::cerr << "report_receiver: cannot read the access log " << path << '\n';
        return false;
    }
    uint64_t lines = 0, unreadable = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        ++lines;
        unreadable += report.AddAccessLine(line) ? 0 : 1;
    }
    if (lines > 0 && unreadable == lines) {
        std::cerr << "report_receiver: " << path << " is not an access log of the combined format (none of its "
                  << lines << " lines is one)\n";
        return false;
    }
    return true;
}

struct ReportForms {
    std::vector<std::string> accessLogs;
    bool json = false;
    std::string htmlPath;
};

int Summarize(const std::vector<std::string>& files, const receiver::TimeWindow& window, const ReportForms& forms)
{
    receiver::ReportSummary summary(window);
    for (const std::string& path : files)
        if (!AddFile(summary, path))
            return 1;
    receiver::HealthReport health(window);
    for (const std::string& path : forms.accessLogs)
        if (!AddAccessLog(health, path))
            return 1;
    const receiver::HealthFigures figures = health.Figures(summary.Reports());
    if (!forms.htmlPath.empty()) {
        std::ofstream page(forms.htmlPath, std::ios::binary | std::ios::trunc);
        page << receiver::HealthPage(figures, window);
        page.close();
        if (!page) {
            std::cerr << "report_receiver: cannot write " << forms.htmlPath << '\n';
            return 1;
        }
    }
    if (forms.json) {
        std::cout << receiver::HealthJson(figures, summary.Counts(), window)
                         .dump(2, ' ', true, nlohmann::json::error_handler_t::replace)
                  << '\n';
        return 0;
    }
    summary.Print(std::cout);
    std::cout << "\nrelease health:\n";
    receiver::PrintHealth(std::cout, figures);
    return 0;
}

// Each connection holds a descriptor: the connection limit is cut to what
// the open-file limit allows. Returns what to tell the operator then.
std::string FitConnectionsToOpenFileLimit(receiver::ServerOptions& options)
{
    // Asks for one descriptor per connection plus the reserve. If 1000 connections are wanted and
    // the soft limit is 512 afterwards, 496 are allowed and the option is cut to that.
    const receiver::OpenFileLimit limit = receiver::RaiseOpenFileLimit(options.maxConnections + ReservedDescriptors);
    // With a soft limit of 16 or less the difference would be zero or negative; one connection is
    // kept as the minimum.
    const long allowed = std::max(1L, limit.soft - ReservedDescriptors);
    if (allowed >= options.maxConnections)
        return "";
    // Built before the option is overwritten, because the text quotes the number that was asked
    // for.
    const std::string notice = "the open-file limit is " + std::to_string(limit.soft) + " (hard limit " +
                               std::to_string(limit.hard) + "): serving at most " + std::to_string(allowed) +
                               " connections at once instead of " + std::to_string(options.maxConnections) +
                               "; raise the hard limit (ulimit -Hn, LimitNOFILE=) for more";
    options.maxConnections = static_cast<int>(allowed);
    return notice;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Receives the updater's 160-byte report packets and writes each as a JSON line."};
    receiver::ServerOptions options;
    std::string outputPath;
    std::vector<std::string> summaryFiles;
    std::string from, to, last;
    app.add_option("--address", options.address, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "TCP port (0: any free port)")->capture_default_str();
    app.add_option("--idle-seconds", options.idleSeconds,
                   "drop a connection that sends no complete packet for this long")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600));
    app.add_option("--max-connections", options.maxConnections,
                   "connections served at once; further clients wait in the listen queue")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000000));
    app.add_option("--max-per-address", options.maxPerAddress,
                   "connections of one client address at once; one more ends the one of them idle longest (0: no "
                   "limit, as behind a TCP balancer)")
        ->capture_default_str()
        ->check(CLI::Range(0, 1000000));
    app.add_option("--packets-per-second", options.linesPerSecond,
                   "lines (packets and bad input) of one client address a second; beyond, its connections wait (0: "
                   "no limit)")
        ->capture_default_str()
        ->check(CLI::Range(0, 1000000));
    app.add_option("--output", outputPath,
                   "append the JSON lines to this file instead of stdout (opened again on SIGHUP)");
    auto* summary = app.add_option("--summary", summaryFiles,
                                   "print counts per code, installed and manifest version of these files, then exit");
    auto* fromOption = app.add_option("--from", from, "with --summary: lines from this UTC time (2026-12-14T09:00)");
    app.add_option("--to", to, "with --summary: lines before this UTC time")->needs(summary);
    app.add_option("--last", last, "with --summary: lines of this last stretch of time (90s, 30m, 2h, 7d)")
        ->needs(summary)
        ->excludes(fromOption);
    fromOption->needs(summary);
    ReportForms forms;
    app.add_option("--access-log", forms.accessLogs,
                   "with --summary: the update server's access logs (nginx, combined format), for the runs and "
                   "downloads beside the failures")
        ->needs(summary);
    app.add_flag("--json", forms.json, "with --summary: the report as JSON, for scripts")->needs(summary);
    app.add_option("--html", forms.htmlPath, "with --summary: also write the report as one HTML page with charts")
        ->needs(summary);
    CLI11_PARSE(app, argc, argv);

    if (!summaryFiles.empty()) {
        receiver::TimeWindow window;
        const auto readTime = [](const std::string& text, std::optional<receiver::Milliseconds>& time) {
            time = receiver::ParseTimeText(text);
            if (!time)
                std::cerr << "report_receiver: not a time: " << text << '\n';
            return time.has_value();
        };
        if ((!from.empty() && !readTime(from, window.from)) || (!to.empty() && !readTime(to, window.to)))
            return 2;
        if (!last.empty()) {
            const auto stretch = receiver::ParseDuration(last);
            if (!stretch) {
                std::cerr << "report_receiver: not a stretch of time: " << last << '\n';
                return 2;
            }
            window.from = receiver::NowMilliseconds() - *stretch;
        }
        if (window.from && window.to && *window.from >= *window.to) {
            std::cerr << "report_receiver: the window is empty: its start (" << receiver::TimeText(*window.from)
                      << ") is not before its end (" << receiver::TimeText(*window.to) << ")\n";
            return 2;
        }
        return Summarize(summaryFiles, window, forms);
    }

    int outputFd = STDOUT_FILENO;
    if (!outputPath.empty()) {
        outputFd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (outputFd < 0) {
            std::cerr << "report_receiver: cannot open " << outputPath << ": " << std::strerror(errno) << '\n';
            return 1;
        }
    }
    const std::string limitNotice = FitConnectionsToOpenFileLimit(options);
    receiver::LineOutput output(outputFd, outputPath);
    receiver::ReportServer server(options, output);
    std::string error;
    if (!server.Listen(error)) {
        std::cerr << "report_receiver: " << error << '\n';
        return 1;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    // A log collector that goes away is a write error, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
    // Past the file-size limit a write fails (EFBIG), like one to a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGHUP, OnHangUp);
    std::cerr << "report_receiver: listening on " << options.address << ":" << server.Port() << std::endl;
    if (!limitNotice.empty())
        std::cerr << "report_receiver: " << limitNotice << std::endl;
    std::cerr << "report_receiver: up to " << options.maxConnections
              << " connections at once; listen queue up to net.core.somaxconn = "
              << ReadFirstLine("/proc/sys/net/core/somaxconn") << std::endl;
    const bool served = server.Run(g_stop, g_reopen, error);
    if (!served)
        std::cerr << "report_receiver: " << error << '\n';
    return served ? 0 : 1;
}
