#include "loader/ErrorReporter.h"

#include "loader/LoaderConfig.h"
#include "net/QoSSocket.h"
#include "net/SocketManager.h"

namespace {

std::unique_ptr<CErrorReporter> g_errorReporter;

// The classic linear congruential generator of the C run-time library: one
// step from the seed, upper bits, 15 of them.
constexpr uint32_t GeneratorMultiplier = 214013;
constexpr uint32_t GeneratorIncrement = 2531011;
constexpr uint32_t GeneratorMask = 0x7FFF;

}  // namespace

int64_t DrawPacketIdentifier(std::time_t seconds)
{
    const uint32_t seed = static_cast<uint32_t>(seconds);
    const uint32_t state = seed * GeneratorMultiplier + GeneratorIncrement;
    return static_cast<int64_t>((state >> 16) & GeneratorMask);
}

void CErrorReporter::Queue(std::unique_ptr<ErrorRecord> record)
{
    queue.Append(record.release());
}

bool CErrorReporter::OpenReportSession()
{
    if (session)
        return false;
    const LoaderConfig* config = GetLoaderConfig();
    if (config->serverAddress.empty() || config->serverPort == 0)
        return false;
    CManagerLock lock;
    packetsHanded = 0;
    session = std::make_unique<CServerSession>();
    CServerSession* opening = session.get();
    opening->listener = this;
    opening->cookie = opening;
    // A connect that fails at once closes the session inside Open, which
    // destroys it: nothing of it may be used afterwards.
    opening->Open(config->serverAddress.c_str(), static_cast<int>(config->serverPort));
    return true;
}

void CErrorReporter::SendQueued()
{
    while (!queue.IsEmpty()) {
        std::unique_ptr<ErrorRecord> record(static_cast<ErrorRecord*>(queue.Head()));
        queue.Remove(record.get());
        SendPacket(*record);
    }
}

void CErrorReporter::SendPacket(const ErrorRecord& record)
{
    if (!session || !session->socket)
        return;
    unsigned char packet[ErrorReportPacketSize];
    BuildErrorReportPacket(record, DrawPacketIdentifier(std::time(nullptr)), packet);
    session->socket->QueueSend(reinterpret_cast<const char*>(packet), sizeof packet);
    ++packetsHanded;
}

// Packets handed to the socket but not yet written to the connection, or
// written but not yet answered: the server answers every packet with one
// byte, and the session keeps all it receives, so fewer bytes than packets
// means a packet may still be held by the connection or on its way.
bool CErrorReporter::HasPacketsInFlight() const
{
    const CQoSSocket* socket = session ? session->socket : nullptr;
    return socket && (socket->sendData || !socket->sendQueue.IsEmpty() || socket->recvLength < packetsHanded);
}

void CErrorReporter::OnServerConnected(void*) { SendQueued(); }

// The server's answer ends the connection once every packet has been
// answered; closing earlier resets the connection under packets that have
// not reached the server yet, and they are lost.
void CErrorReporter::OnServerReceive(void*, unsigned char)
{
    if (session && queue.IsEmpty() && !HasPacketsInFlight())
        session->Close();
}

void CErrorReporter::OnServerError(void*, int)
{
    if (session)
        session->Close();
}

void CErrorReporter::OnServerClosed(void*) { session.reset(); }

CErrorReporter::~CErrorReporter()
{
    if (session)
        session->Close();
    session.reset();
    while (!queue.IsEmpty()) {
        auto* record = static_cast<ErrorRecord*>(queue.Head());
        queue.Remove(record);
        delete record;
    }
}

CErrorReporter* GetErrorReporter()
{
    if (!g_errorReporter)
        g_errorReporter = std::make_unique<CErrorReporter>();
    return g_errorReporter.get();
}

CErrorReporter* FindErrorReporter() { return g_errorReporter.get(); }

void ReleaseErrorReporter() { g_errorReporter.reset(); }

void ReportErrorRecord(const ErrorRecord& record)
{
    CErrorReporter* reporter = GetErrorReporter();
    reporter->Queue(std::make_unique<ErrorRecord>(record));
    if (!reporter->OpenReportSession())
        reporter->SendQueued();
}
