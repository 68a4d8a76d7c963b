// serve_folder: serves a folder with a real nginx on a loopback port until
// SIGTERM or SIGINT. Prints "ready http://HOST:PORT/" once nginx accepts
// connections; the configuration, logs (access.log lists the requests) and
// temporary files stay in the work folder. With --print-config it only
// prints the nginx configuration it would run with.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "tests/support/NginxServer.h"

namespace {

// A fresh folder below the system's temporary folder.
std::string MakeWorkDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "serve_folder.XXXXXX").string();
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

}  // namespace

int main(int argc, char** argv)
{
    std::string root;
    std::string host = "127.0.0.1";
    uint16_t port = 40180;
    std::string workDir;
    bool printConfig = false;
    CLI::App app{"Serves a folder with nginx on a loopback port until SIGTERM or SIGINT."};
    app.add_option("--root", root, "Folder to serve")->required()->check(CLI::ExistingDirectory);
    app.add_option("--host", host, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--port", port, "Port to listen on (0: a free port)")->capture_default_str();
    app.add_option("--work", workDir, "Folder for nginx's configuration, logs and temporary files "
                                      "(default: a new folder in the temporary folder)");
    app.add_flag("--print-config", printConfig, "Print the nginx configuration and exit");
    CLI11_PARSE(app, argc, argv);

    root = std::filesystem::absolute(root).string();
    if (workDir.empty())
        workDir = MakeWorkDir();
    workDir = std::filesystem::absolute(workDir).string();
    if (printConfig) {
        std::cout << testsupport::NginxServer::Config(root, workDir, host, port);
        return 0;
    }

    // The signals are taken by sigwait below; nginx gets an empty mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

    testsupport::NginxServer server(root, workDir, port, host);
    std::string error;
    if (!server.Start(&error)) {
        std::cerr << "serve_folder: " << error << "\n";
        return 1;
    }
    std::cout << "ready " << server.Url("/") << std::endl;
    std::cerr << "serve_folder: work folder " << workDir << "\n";

    int received = 0;
    sigwait(&stopSignals, &received);
    return 0;
}
