#pragma once
// For tests: what the file layer has put on the disk. Off until started.
#include <string>
#include <vector>

namespace platform {

// Starts a new record (dropping what an earlier one held).
void StartRecordingFlushes();
// Since the start, in order: "file PATH" for each FlushFileBuffers, "folder
// PATH" for each folder synced after a rename (host paths).
std::vector<std::string> RecordedFlushes();

}  // namespace platform
