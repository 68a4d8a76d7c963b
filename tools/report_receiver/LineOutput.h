#pragma once
// Where the JSON lines go: a file opened for appending, or standard output.
// Lines are collected during one pass of the server and handed to the
// system together by Flush, before that pass answers the packets they
// record; so a crash of the receiver loses no line of an answered packet.
// A regular file is also synced to disk at most once a second, so a crash
// of the whole machine loses at most the lines of the last second or so.
#include <chrono>
#include <string>

namespace receiver {

class LineOutput {
public:
    // Writes to fd, which stays open (the caller owns it).
    explicit LineOutput(int fd);
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    void Add(const std::string& line);
    // Writes every line added so far and syncs when a second has passed
    // since the last sync; false with a message when the output fails.
    bool Flush(std::string& error);
    // Writes and syncs whatever is left (at the end).
    bool Finish(std::string& error);

private:
    bool WriteAll(std::string& error);
    bool Sync(std::string& error);

    int fd_;
    bool syncable_;
    std::string pending_;
    bool unsynced_ = false;
    std::chrono::steady_clock::time_point lastSync_;
};

}  // namespace receiver
