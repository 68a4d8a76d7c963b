// report_load: a burst of report clients against a report receiver on this
// machine, then (with --check) a count of how the receiver recorded them.
// Prints one JSON line; exits 0 when every client was served whole (and,
// checked, every packet recorded once), 1 when not, 2 when it cannot run.
#include <CLI/CLI.hpp>
#include <iostream>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "LoadRun.h"
#include "RecordCheck.h"

int main(int argc, char** argv)
{
    CLI::App app{"Opens many report connections at once to a receiver on this machine (127.0.0.0/8) and "
                 "sends each a few packets, waiting for their answers."};
    load::LoadOptions options;
    // The process id as default tag tells this run's lines from those of other runs in the same
    // files.
    options.tag = std::to_string(getpid());
    std::vector<std::string> checkFiles;
    app.add_option("--address", options.address, "the receiver's address, in 127.0.0.0/8")->capture_default_str();
    app.add_option("--port", options.port, "the receiver's port")->required();
    app.add_option("--clients", options.clients, "connections opened at once")->capture_default_str();
    app.add_option("--packets", options.packets, "packets each client sends")->capture_default_str();
    app.add_option("--window", options.window, "packets a client sends before it waits for an answer")
        ->capture_default_str();
    app.add_option("--sources", options.sources,
                   "source addresses 127.0.0.1 to 127.0.0.N (more ports than one address has)")
        ->capture_default_str();
    app.add_option("--seconds", options.seconds, "the run ends after this long, whatever is left")
        ->capture_default_str();
    app.add_option("--tag", options.tag, "marks this run's packets (default: the process id)");
    app.add_option("--check", checkFiles, "JSON-lines files of the receivers: count this run's packets in them");
    // Returns from main by itself on a bad command line or --help. The ranges of the numbers are
    // checked later, in RunLoad.
    CLI11_PARSE(app, argc, argv);

    load::LoadResult result;
    std::string error;
    // False means that the run never started, so there is no JSON line. Refused, cut or timed-out
    // clients are a result of the run and do not lead here.
    if (!load::RunLoad(options, result, error)) {
        std::cerr << "report_load: " << error << '\n';
        return 2;
    }
    // Widened before multiplying, as the largest run allowed, 200000 clients with 100000 packets
    // each, is far beyond an int.
    const uint64_t packets = static_cast<uint64_t>(options.clients) * static_cast<uint64_t>(options.packets);
    nlohmann::json line = {{"clients", options.clients},
                           {"packets_per_client", options.packets},
                           {"window", options.window},
                           {"served_whole", result.servedWhole},
                           {"refused", result.refused},
                           {"cut", result.cut},
                           {"timed_out", result.timedOut},
                           {"answers", result.answers},
                           {"seconds", result.seconds},
                           {"answers_per_second", result.seconds > 0 ? result.answers / result.seconds : 0.0}};
    // Served clients alone decide this unless files are checked, so a run with one client cut off
    // exits with 1.
    bool whole = result.servedWhole == options.clients;
    if (!checkFiles.empty()) {
        load::RecordCount count;
        // Runs after RunLoad has filled answersPerClient, which the count reads for each client.
        // An unreadable file ends the program with 2 and without the JSON line, even though the
        // load was sent.
        if (!load::CountRecords(checkFiles, options, result, count, error)) {
            std::cerr << "report_load: " << error << '\n';
            return 2;
        }
        // These fields appear in the line only with --check, so a reader can tell "not checked"
        // from a count of 0.
        line["recorded"] = count.recorded;
        line["recorded_once"] = count.recordedOnce;
        line["duplicated"] = count.duplicated;
        line["answered_not_recorded"] = count.answeredNotRecorded;
        line["recorded_per_file"] = count.perFile;
        // For 1000 clients with 7 packets, recordedOnce must be 7000. A packet that is missing or
        // recorded twice lowers it, whether or not it was answered.
        whole = whole && count.recordedOnce == packets && count.duplicated == 0;
    }
    std::cout << line.dump() << std::endl;
    return whole ? 0 : 1;
}
