#pragma once
// A burst of report clients against a receiver on this machine: every
// client connects at once, sends its packets (at most `window` of them
// unanswered at a time) and closes once every packet is answered.
// The run is bounded in clients, packets and time.
#include <cstdint>
#include <string>
#include <vector>

namespace load {

struct LoadOptions {
    std::string address = "127.0.0.1";  // the receiver; 127.0.0.0/8 only
    uint16_t port = 0;
    int clients = 1000;
    int packets = 7;      // per client
    int window = 1;       // packets in flight per client
    int sources = 1;      // source addresses 127.0.0.1 .. 127.0.0.N, for more than one address's ports
    int seconds = 60;     // the run ends then, whatever is left
    std::string tag;      // marks this run's packets (see RecordCheck.h)
};

struct LoadResult {
    int servedWhole = 0;  // every packet answered
    int refused = 0;      // the connection was never made
    int cut = 0;          // closed or reset before every answer came
    int timedOut = 0;     // still waiting when the run's time was up
    uint64_t answers = 0;
    double seconds = 0;   // from the first connect to the last client's end
    std::vector<int> answersPerClient;
};

// The installed-version text of a client's packets ("load TAG CLIENT") and
// the manifest-version text of one packet: together they name the packet.
std::string InstalledPrefix(const std::string& tag);
std::string InstalledText(const std::string& tag, int client);
std::string ManifestText(int packet);

// False with a message when the run cannot start (bad options, too few
// descriptors).
bool RunLoad(const LoadOptions& options, LoadResult& result, std::string& error);

}  // namespace load
