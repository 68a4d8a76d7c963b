/*
 * Runs one acceptor thread that waits on the listening socket and two wake signals, and hands each
 * accepted socket to a worker thread with its own ServerConnection. The handler, or a script
 * played by Run, then drives that connection through socket calls that wait for readiness together
 * with the server's stop signal. Workers report requests and completion back under one mutex, and
 * the condition variable wakes the callers that wait for counts. Shutdown signals first, then
 * joins the acceptor, then the workers.
 */
#include "tests/support/ScriptedHttpServer.h"

#include <algorithm>
#include <atomic>

namespace testsupport {

namespace {

// Picks the script by accept order and clamps the index to the last one: with two scripts,
// connections 0, 1 and 2 run scripts 0, 1 and 1.
ScriptedHttpServer::Handler ScriptRunner(std::vector<HttpScript> scripts)
{
    return [scripts = std::move(scripts)](ServerConnection& connection) {
        // With an empty list, size() - 1 below would wrap around to a huge index.
        if (scripts.empty())
            return;
        size_t index = std::min(static_cast<size_t>(connection.Index()), scripts.size() - 1);
        connection.Run(scripts[index]);
    };
}

}  // namespace

std::string HttpResponse(const std::string& status, const std::vector<std::string>& headerLines,
                         const std::string& body)
{
    std::string response = "HTTP/1.1 " + status + "\r\n";
    for (const std::string& line : headerLines)
        response += line + "\r\n";
    return response + "\r\n" + body;
}

std::string HttpOk(const std::string& body)
{
    return HttpResponse("200 OK", {"Content-Length: " + std::to_string(body.size())}, body);
}

// ---------------------------------------------------------------------------
// ServerConnection

ServerConnection::ServerConnection(ScriptedHttpServer& server, SocketHandle socket, int index)
    : server(server), socket(socket), index(index)
{
}

ServerConnection::~ServerConnection()
{
    CloseSocket(socket);
}

void ServerConnection::Run(const HttpScript& script)
{
    for (const HttpStep& step : script) {
        bool goOn = true;
        switch (step.action) {
        case HttpStep::Action::ReadRequest:
            goOn = ReadRequest();
            break;
        case HttpStep::Action::Send:
            goOn = Send(step.bytes);
            break;
        case HttpStep::Action::SendBytewise:
            goOn = SendBytewise(step.bytes, step.interval);
            break;
        case HttpStep::Action::Stall:
            Stall();
            break;
        case HttpStep::Action::Close:
            Close();
            break;
        case HttpStep::Action::Reset:
            Reset();
            break;
        }
        // A step that fails, or one that closed the socket, ends the script; Stall reports
        // nothing, so the next step runs if the socket is still open.
        if (!goOn || !IsOpen())
            break;
    }
    Close();
}

bool ServerConnection::ReadRequest()
{
    char buffer[4096];
    // Searches all bytes gathered so far, so an end marker split over two reads is still found.
    // Bytes that arrive behind the header in the same read stay in request.
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (socket == kNoSocket)
            return false;
        const IoResult received = ReceiveSome(socket, buffer, sizeof buffer);
        if (received.status == IoStatus::Done) {
            request.append(buffer, received.bytes);
            // Recorded after each read, so a request the client breaks off halfway still shows up
            // in Requests().
            server.RecordRequest(index, request);
        } else if (received.status != IoStatus::WouldBlock || !WaitFor(SocketWatch::Readable)) {
            return false;
        }
    }
    return true;
}

bool ServerConnection::Send(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (socket == kNoSocket)
            return false;
        // A send may take only part of the bytes: if 4 of 10 go out, the loop goes on with the
        // remaining 6.
        const IoResult sent = SendSome(socket, bytes.data(), bytes.size());
        if (sent.status == IoStatus::Done)
            bytes.remove_prefix(sent.bytes);
        else if (sent.status != IoStatus::WouldBlock || !WaitFor(SocketWatch::Writable))
            return false;
    }
    return true;
}

bool ServerConnection::SendBytewise(std::string_view bytes, std::chrono::milliseconds interval)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (!Send(bytes.substr(i, 1)))
            return false;
        // The pause watches the stop signal, so a long interval does not hold up shutdown. There
        // is none after the last byte: 3 bytes at 50 ms take two pauses.
        if (interval.count() > 0 && i + 1 < bytes.size() && StopWithin(interval))
            return false;
    }
    return true;
}

// Reads and drops whatever the client sends until it closes its side or the
// server stops.
void ServerConnection::Stall()
{
    char buffer[4096];
    while (socket != kNoSocket) {
        const IoStatus status = ReceiveSome(socket, buffer, sizeof buffer).status;
        if (status == IoStatus::WouldBlock) {
            if (!WaitFor(SocketWatch::Readable))
                return;
        } else if (status != IoStatus::Done) {
            return;
        }
    }
}

void ServerConnection::Close()
{
    if (socket == kNoSocket)
        return;
    // The FIN goes out before the drain, so a client that reads until end of stream sees it and
    // can close its side, which ends Stall.
    ShutdownSending(socket);
    // Bytes left unread at close would turn the FIN into a RST.
    Stall();
    CloseSocket(socket);
    socket = kNoSocket;
}

void ServerConnection::Reset()
{
    if (socket == kNoSocket)
        return;
    CloseWithReset(socket);
    socket = kNoSocket;
}

bool ServerConnection::WaitFor(short wanted)
{
    // The wait has no time limit, so the stop signal is what frees a thread whose client stays
    // silent. If both are ready, stopping wins.
    SocketWatch watches[2] = {{socket, wanted, 0}, {server.StopSignal(), SocketWatch::Readable, 0}};
    return WaitForSockets(watches, 2, std::chrono::milliseconds(-1)) > 0 && watches[1].ready == 0;
}

bool ServerConnection::StopWithin(std::chrono::milliseconds timeout)
{
    SocketWatch watch{server.StopSignal(), SocketWatch::Readable, 0};
    // Only 0, a wait that ran out, means carry on; a failed wait counts as stopping too.
    return WaitForSockets(&watch, 1, timeout) != 0;
}

// ---------------------------------------------------------------------------
// ScriptedHttpServer

struct ScriptedHttpServer::Worker {
    std::thread thread;
    std::atomic<bool> done{false};
};

ScriptedHttpServer::ScriptedHttpServer(std::vector<HttpScript> scripts)
    : ScriptedHttpServer(ScriptRunner(std::move(scripts)))
{
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler, const std::string& host, uint16_t port)
    : handler(std::move(handler)), host(host)
{
    // The port and socket must be set before the acceptor starts, because its loop uses
    // listenSocket without the lock. If listening fails, port stays 0 and no thread is started.
    Listen(host, port);
    if (IsListening())
        acceptor = std::thread([this] { AcceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    stopSignal.Signal();
    // Joining the acceptor first means no worker can be added while the list is walked. The mutex
    // is not held here, since workers need it to finish.
    if (acceptor.joinable())
        acceptor.join();
    for (const std::unique_ptr<Worker>& worker : workers)
        worker->thread.join();
    CloseSocket(listenSocket);
}

void ScriptedHttpServer::Listen(const std::string& address, uint16_t wantedPort)
{
    listenSocket = ListenOn(address, wantedPort, 128, listenError);
    if (listenSocket != kNoSocket)
        port = LocalPort(listenSocket);
}

void ScriptedHttpServer::AcceptLoop()
{
    for (;;) {
        SocketWatch watches[3] = {{stopSignal.Handle(), SocketWatch::Readable, 0},
                                  {listenerWake.Handle(), SocketWatch::Readable, 0},
                                  {listenSocket, SocketWatch::Readable, 0}};
        // The listener is the last entry, so a count of 2 leaves it out once it has been closed.
        const int ready = WaitForSockets(watches, listenSocket != kNoSocket ? 3 : 2, std::chrono::milliseconds(-1));
        if (ready < 0 || watches[0].ready)
            return;
        if (watches[1].ready) {
            // An undrained signal would stay readable and make the loop spin. The socket is closed
            // on this thread because this is the one that waits on it and accepts from it.
            listenerWake.Drain();
            CloseSocket(listenSocket);
            listenSocket = kNoSocket;
            std::lock_guard lock(mutex);
            listenerClosed = true;
            changed.notify_all();
            continue;
        }
        const SocketHandle accepted = AcceptConnection(listenSocket);
        if (accepted != kNoSocket)
            StartWorker(accepted);
    }
}

void ScriptedHttpServer::StartWorker(SocketHandle accepted)
{
    std::lock_guard lock(mutex);
    ReapFinishedWorkers();
    int index = connections++;
    changed.notify_all();
    auto worker = std::make_unique<Worker>();
    // The list holds pointers, so this address stays valid for the thread while other workers are
    // added or erased.
    Worker* running = worker.get();
    workers.push_back(std::move(worker));
    running->thread = std::thread([this, running, accepted, index] {
        {
            // The inner scope destroys the connection, closing its socket, before finished is
            // raised.
            ServerConnection connection(*this, accepted, index);
            handler(connection);
        }
        {
            std::lock_guard finishedLock(mutex);
            ++finished;
            changed.notify_all();
        }
        // Must come last, after the lock is released: the reaper joins while holding the mutex, so
        // a thread marked done that still needed it would deadlock.
        running->done = true;
    });
}

// Joins the threads of finished connections, so that a long-running server
// does not keep one thread per connection it ever had.
void ScriptedHttpServer::ReapFinishedWorkers()
{
    for (auto worker = workers.begin(); worker != workers.end();) {
        if ((*worker)->done) {
            (*worker)->thread.join();
            worker = workers.erase(worker);
        } else {
            ++worker;
        }
    }
}

void ScriptedHttpServer::StopListening()
{
    // Without an acceptor nobody would ever set listenerClosed, and the wait below would not end.
    if (!acceptor.joinable())
        return;
    listenerWake.Signal();
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return listenerClosed; });
}

std::string ScriptedHttpServer::Url(const std::string& path) const
{
    return "http://" + host + ":" + std::to_string(port) + path;
}

void ScriptedHttpServer::RecordRequest(int index, const std::string& bytes)
{
    std::lock_guard lock(mutex);
    // Workers may record out of accept order: if connection 2 reads first, the list grows to 3
    // entries with 0 and 1 empty.
    if (requests.size() <= static_cast<size_t>(index))
        requests.resize(static_cast<size_t>(index) + 1);
    requests[static_cast<size_t>(index)] = bytes;
}

std::vector<std::string> ScriptedHttpServer::Requests() const
{
    std::lock_guard lock(mutex);
    std::vector<std::string> all = requests;
    // Pads for connections that have read nothing: with 3 accepted and only the first recorded,
    // the result has 3 entries.
    all.resize(static_cast<size_t>(connections));
    return all;
}

int ScriptedHttpServer::ConnectionCount() const
{
    std::lock_guard lock(mutex);
    return connections;
}

bool ScriptedHttpServer::WaitForConnections(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex);
    // The condition is tested before waiting, so a count already reached returns at once.
    return changed.wait_for(lock, timeout, [&] { return connections >= count; });
}

bool ScriptedHttpServer::WaitForFinished(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return finished >= count; });
}

}  // namespace testsupport
