#include "tests/support/ScriptedHttpServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

void Signal(int eventSocket)
{
    uint64_t one = 1;
    while (write(eventSocket, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void DrainSignal(int eventSocket)
{
    uint64_t count = 0;
    while (read(eventSocket, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

ScriptedHttpServer::Handler ScriptRunner(std::vector<HttpScript> scripts)
{
    return [scripts = std::move(scripts)](ServerConnection& connection) {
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

ServerConnection::ServerConnection(ScriptedHttpServer& server, int socket, int index)
    : server(server), socket(socket), index(index)
{
}

ServerConnection::~ServerConnection()
{
    if (socket >= 0)
        close(socket);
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
        if (!goOn || !IsOpen())
            break;
    }
    Close();
}

bool ServerConnection::ReadRequest()
{
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (socket < 0)
            return false;
        ssize_t received = recv(socket, buffer, sizeof buffer, 0);
        if (received > 0) {
            request.append(buffer, static_cast<size_t>(received));
            server.RecordRequest(index, request);
        } else if (received == 0 || !WouldBlock(errno) || !WaitFor(POLLIN)) {
            return false;
        }
    }
    return true;
}

bool ServerConnection::Send(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (socket < 0)
            return false;
        ssize_t sent = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0)
            bytes.remove_prefix(static_cast<size_t>(sent));
        else if (!WouldBlock(errno) || !WaitFor(POLLOUT))
            return false;
    }
    return true;
}

bool ServerConnection::SendBytewise(std::string_view bytes, std::chrono::milliseconds interval)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (!Send(bytes.substr(i, 1)))
            return false;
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
    while (socket >= 0) {
        ssize_t received = recv(socket, buffer, sizeof buffer, 0);
        if (received == 0 || (received < 0 && !WouldBlock(errno)))
            return;
        if (received < 0 && !WaitFor(POLLIN))
            return;
    }
}

void ServerConnection::Close()
{
    if (socket < 0)
        return;
    shutdown(socket, SHUT_WR);
    // Bytes left unread at close would turn the FIN into a RST.
    Stall();
    close(socket);
    socket = -1;
}

void ServerConnection::Reset()
{
    if (socket < 0)
        return;
    linger abortive{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close(socket);
    socket = -1;
}

bool ServerConnection::WaitFor(short events)
{
    pollfd watched[2] = {{socket, events, 0}, {server.StopSignal(), POLLIN, 0}};
    for (;;) {
        int ready = poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && watched[1].revents == 0;
    }
}

bool ServerConnection::StopWithin(std::chrono::milliseconds timeout)
{
    pollfd watched{server.StopSignal(), POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int ready = poll(&watched, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready != 0;
    }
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
    stopSignal = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    listenerWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Listen(host, port);
    if (IsListening())
        acceptor = std::thread([this] { AcceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    Signal(stopSignal);
    if (acceptor.joinable())
        acceptor.join();
    for (const std::unique_ptr<Worker>& worker : workers)
        worker->thread.join();
    if (listenSocket >= 0)
        close(listenSocket);
    close(listenerWake);
    close(stopSignal);
}

void ScriptedHttpServer::Listen(const std::string& address, uint16_t wantedPort)
{
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(wantedPort);
    if (inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr) != 1) {
        listenError = "not an IPv4 address: " + address;
        return;
    }
    listenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int on = 1;
    setsockopt(listenSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t size = sizeof endpoint;
    if (bind(listenSocket, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) != 0 ||
        listen(listenSocket, 128) != 0 ||
        getsockname(listenSocket, reinterpret_cast<sockaddr*>(&endpoint), &size) != 0) {
        listenError = address + ":" + std::to_string(wantedPort) + ": " + std::strerror(errno);
        close(listenSocket);
        listenSocket = -1;
        return;
    }
    port = ntohs(endpoint.sin_port);
}

void ScriptedHttpServer::AcceptLoop()
{
    for (;;) {
        pollfd watched[3] = {{stopSignal, POLLIN, 0}, {listenerWake, POLLIN, 0}, {listenSocket, POLLIN, 0}};
        int ready = poll(watched, listenSocket >= 0 ? 3 : 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || watched[0].revents)
            return;
        if (watched[1].revents) {
            DrainSignal(listenerWake);
            if (listenSocket >= 0)
                close(listenSocket);
            listenSocket = -1;
            std::lock_guard lock(mutex);
            listenerClosed = true;
            changed.notify_all();
            continue;
        }
        int accepted = accept4(listenSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted >= 0)
            StartWorker(accepted);
    }
}

void ScriptedHttpServer::StartWorker(int accepted)
{
    int on = 1;
    setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard lock(mutex);
    ReapFinishedWorkers();
    int index = connections++;
    changed.notify_all();
    auto worker = std::make_unique<Worker>();
    Worker* running = worker.get();
    workers.push_back(std::move(worker));
    running->thread = std::thread([this, running, accepted, index] {
        {
            ServerConnection connection(*this, accepted, index);
            handler(connection);
        }
        {
            std::lock_guard finishedLock(mutex);
            ++finished;
            changed.notify_all();
        }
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
    if (!acceptor.joinable())
        return;
    Signal(listenerWake);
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
    if (requests.size() <= static_cast<size_t>(index))
        requests.resize(static_cast<size_t>(index) + 1);
    requests[static_cast<size_t>(index)] = bytes;
}

std::vector<std::string> ScriptedHttpServer::Requests() const
{
    std::lock_guard lock(mutex);
    std::vector<std::string> all = requests;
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
    return changed.wait_for(lock, timeout, [&] { return connections >= count; });
}

bool ScriptedHttpServer::WaitForFinished(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return finished >= count; });
}

}  // namespace testsupport
