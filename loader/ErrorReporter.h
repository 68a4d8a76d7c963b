#pragma once
// The error reporter: failures of the update become error records, wait in
// one process-wide queue and go to the report server as report packets over
// one connection. The reporter opens the connection on the first failure,
// hands everything queued to it as soon as it is up, and closes it when the
// server has answered and nothing is left to send. Reporting never delays
// or changes the update's own outcome.
//
// The reporter lives on the thread whose message loop drives its socket
// (the loader thread); it is created, used and destroyed there.
#include <cstdint>
#include <ctime>
#include <memory>

#include "common/PtrQueue.h"
#include "loader/ErrorRecord.h"
#include "net/ServerSession.h"

class CErrorReporter : public IServerSessionEventListener {
public:
    CErrorReporter() = default;
    CErrorReporter(const CErrorReporter&) = delete;
    CErrorReporter& operator=(const CErrorReporter&) = delete;

    // Appends a record; the reporter owns it from now on. Callers follow it
    // with OpenReportSession() and, when that returns false, SendQueued().
    void Queue(std::unique_ptr<ErrorRecord> record);
    // Opens the connection to the configured report server unless one
    // exists; false when a session exists already or no endpoint is set.
    bool OpenReportSession();
    // Hands every queued record as a packet to the session's socket, or
    // discards it when there is no connection to take it.
    void SendQueued();

    // True while a connection is open: packets may still be on their way or
    // the server's answer is awaited.
    bool IsDelivering() const { return session != nullptr; }

    void OnServerConnected(void* cookie) override;
    void OnServerReceive(void* cookie, unsigned char firstByte) override;
    void OnServerClosed(void* cookie) override;
    void OnServerError(void* cookie, int code) override;
    virtual ~CErrorReporter();

    std::unique_ptr<CServerSession> session;  // null when no connection exists
    CPtrQueue queue;                          // of owned ErrorRecord, oldest first

private:
    bool HasPacketsInFlight() const;
    void SendPacket(const ErrorRecord& record);

    // Packets handed to the current session's socket.
    uint32_t packetsHanded = 0;
};

// The packet identifier for a packet built at the given time: the generator
// is seeded with the time in whole seconds and its next value (0 to 32767)
// taken, so packets built within the same second share their identifier.
int64_t DrawPacketIdentifier(std::time_t seconds);

// Get-or-create access to the process-wide reporter.
CErrorReporter* GetErrorReporter();
// The reporter if it exists, else null.
CErrorReporter* FindErrorReporter();
// Destroys the reporter (closing its connection, dropping unsent records).
void ReleaseErrorReporter();

// What every failure does: queue a copy of the record, open the connection
// and, if none was opened just now, send the queue at once.
void ReportErrorRecord(const ErrorRecord& record);
