// report_receiver: listens for the updater's report packets and prints one
// JSON line per packet (identifier, type, code, installed and manifest version).
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "ReportServer.h"

namespace {
volatile int g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Receives the updater's 160-byte report packets and prints each as a JSON line."};
    receiver::ServerOptions options;
    std::string outputPath;
    app.add_option("--address", options.address, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "TCP port (0: any free port)")->capture_default_str();
    app.add_option("--idle-seconds", options.idleSeconds,
                   "drop a connection that sends no complete packet for this long")
        ->capture_default_str();
    app.add_option("--output", outputPath, "append the JSON lines to this file instead of stdout");
    CLI11_PARSE(app, argc, argv);

    std::ofstream file;
    if (!outputPath.empty())
        file.open(outputPath, std::ios::app);
    std::ostream& out = outputPath.empty() ? std::cout : file;
    receiver::ReportServer server(options, [&out](const std::string& line) {
        out << line << '\n';
        out.flush();
    });
    std::string error;
    if (!server.Listen(error)) {
        std::cerr << "report_receiver: " << error << '\n';
        return 1;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::cerr << "report_receiver: listening on " << options.address << ":" << server.Port()
              << std::endl;
    server.Run(g_stop);
    return 0;
}
