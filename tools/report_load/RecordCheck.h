#pragma once
// Reads the receivers' JSON lines after a run and counts how often each of
// the run's packets was recorded: once is right, more is a duplicate, and an
// answered packet that is missing was lost.
#include <cstdint>
#include <string>
#include <vector>

#include "LoadRun.h"

namespace load {

struct RecordCount {
    uint64_t recorded = 0;             // lines of this run's packets
    uint64_t recordedOnce = 0;         // packets with exactly one line
    uint64_t duplicated = 0;           // packets with more than one
    uint64_t answeredNotRecorded = 0;  // answered packets with none
    std::vector<uint64_t> perFile;     // lines of this run in each file
};

bool CountRecords(const std::vector<std::string>& files, const LoadOptions& options, const LoadResult& result,
                  RecordCount& count, std::string& error);

}  // namespace load
