#pragma once
// Where the JSON lines go: a file opened for appending, or standard output.
// Lines are collected during one pass of the server and handed to the
// system together by Flush, before that pass answers the packets they
// record; so a crash of the receiver loses no line of an answered packet.
// A regular file is also synced to disk at most once a second, so a crash
// of the whole machine loses at most the lines of the last second or so.
// A file never holds part of a line: when the disk (or a quota, or the
// file-size limit) takes no more, what a flush wrote is cut off again and
// its lines are dropped, so that the server can refuse their packets.
#include <chrono>
#include <string>

namespace receiver {

class LineOutput {
public:
    // Writes to fd, which stays open (the caller owns it); with a path, that
    // of the file fd is open on, which Reopen opens anew: the output then
    // owns fd and closes it.
    explicit LineOutput(int fd, std::string path = {});
    ~LineOutput();
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    enum class Result { Written, NoRoom, Failed };

    void Add(const std::string& line);
    bool HasLines() const { return !pending_.empty(); }
    // Writes every line added so far and syncs when a second has passed
    // since the last sync. NoRoom: the output takes no more bytes now, none
    // of the lines is kept; Failed: it cannot be written at all. Both with a
    // message in error.
    Result Flush(std::string& error);
    // Writes and syncs whatever is left (at the end).
    bool Finish(std::string& error);
    // Opens the path again (after the file was moved away: log rotation) and
    // writes there from now on; keeps the old file and says why when the
    // path cannot be opened. Nothing to do for standard output.
    bool Reopen(std::string& error);

private:
    Result WriteAll(std::string& error);
    bool Sync(std::string& error);

    int fd_;
    std::string path_;
    bool ownsFd_ = false;
    bool syncable_;
    std::string pending_;
    bool unsynced_ = false;
    std::chrono::steady_clock::time_point lastSync_;
};

}  // namespace receiver
