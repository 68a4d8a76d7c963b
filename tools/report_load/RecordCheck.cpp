/*
 * Matches the receivers' recorded lines to the packets of one run. Each line that carries the
 * run's tag and valid client and packet numbers raises a counter for that packet, shared by all
 * files. A second pass over the counters sorts the packets into recorded once, duplicated, and
 * answered but missing. The options and result must be those of the same run, since they give the
 * table its size and the answers to compare with.
 */
#include "RecordCheck.h"

#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>

namespace load {

namespace {

// The whole text must be a number from 0 to limit - 1: "12x", "" and "-1" all fail.
bool ReadIndex(const std::string& text, int limit, int& index)
{
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), index);
    return failure == std::errc() && end == text.data() + text.size() && index >= 0 && index < limit;
}

}  // namespace

bool CountRecords(const std::vector<std::string>& files, const LoadOptions& options, const LoadResult& result,
                  RecordCount& count, std::string& error)
{
    const std::string prefix = InstalledPrefix(options.tag);
    std::vector<uint8_t> times(static_cast<size_t>(options.clients) * static_cast<size_t>(options.packets), 0);
    count = RecordCount{};
    for (const std::string& path : files) {
        std::ifstream in(path);
        if (!in) {
            error = "cannot read " + path;
            return false;
        }
        uint64_t inFile = 0;
        for (std::string text; std::getline(in, text);) {
            // Parsing without exceptions gives a discarded value for a broken line, which
            // is_object turns away. That test must come first, as value() throws on anything but
            // an object.
            const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
            if (!line.is_object() || !line.value("installed", nlohmann::json()).is_string() ||
                !line.value("manifest", nlohmann::json()).is_string())
                continue;
            const std::string installed = line["installed"].get<std::string>();
            if (installed.compare(0, prefix.size(), prefix) != 0)
                continue;
            int client = 0, packet = 0;
            if (!ReadIndex(installed.substr(prefix.size()), options.clients, client) ||
                !ReadIndex(line["manifest"].get<std::string>(), options.packets, packet))
                continue;
            // One row per client: with 7 packets each, client 3 and packet 2 use counter 3 * 7 + 2
            // = 23.
            uint8_t& seen = times[static_cast<size_t>(client) * static_cast<size_t>(options.packets) +
                                  static_cast<size_t>(packet)];
            // Stops at 2, which is enough to know a duplicate; a plain byte would wrap to 0 after
            // 256 lines.
            seen = seen < 2 ? seen + 1 : 2;
            ++inFile;
        }
        count.perFile.push_back(inFile);
        count.recorded += inFile;
    }
    for (size_t client = 0; client < static_cast<size_t>(options.clients); ++client) {
        for (size_t packet = 0; packet < static_cast<size_t>(options.packets); ++packet) {
            const uint8_t seen = times[client * static_cast<size_t>(options.packets) + packet];
            count.recordedOnce += seen == 1;
            count.duplicated += seen > 1;
            // Takes answers to come in sending order, so 3 answers stand for packets 0, 1 and 2.
            count.answeredNotRecorded +=
                seen == 0 && static_cast<int>(packet) < result.answersPerClient[client];
        }
    }
    return true;
}

}  // namespace load
