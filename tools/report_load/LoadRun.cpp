/*
 * Drives many non-blocking TCP clients from one thread with epoll and tallies how each one ends.
 * RunLoad checks the options and the descriptor limit, then hands over to Burst, which starts all
 * connections and handles events until no client is active or the time is up. Each event leads to
 * reading answers first and sending packets after, since answers make room in the window. A
 * client's index ties everything together: it is the epoll data, the number in the packet text and
 * the position in answersPerClient.
 */
#include "LoadRun.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "OpenFileLimit.h"
#include "loader/ErrorRecord.h"

namespace load {

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t LoadReportCode = 3;  // what a burst looks like: the update server is down
// Room for descriptors other than the client sockets, such as the epoll one and the standard
// streams.
constexpr long ReservedDescriptors = 16;
constexpr int EventsPerWait = 1024;
constexpr int LongestWaitMs = 1000;

// sent and offset together give the place in the outgoing stream: with sent 2 and offset 10, two
// packets are out whole and 10 bytes of the third.
struct Client {
    int fd = -1;
    bool connected = false;
    bool finished = false;
    bool watchingWrite = false;
    int sent = 0;        // whole packets sent
    size_t offset = 0;   // bytes of the next packet already sent
    int answers = 0;
};

bool LoopbackAddress(const std::string& text, in_addr& address)
{
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Sets error to the first rule broken. Success is read from error being empty, so the caller must
// pass it in empty.
bool CheckOptions(const LoadOptions& options, std::string& error)
{
    in_addr address{};
    if (!LoopbackAddress(options.address, address))
        error = "the receiver must be on this machine: an address in 127.0.0.0/8, not " + options.address;
    else if (options.port == 0)
        error = "no port given";
    else if (options.clients < 1 || options.clients > 200000)
        error = "clients: 1 to 200000";
    else if (options.packets < 1 || options.packets > 100000)
        error = "packets: 1 to 100000";
    else if (options.window < 1)
        error = "window: at least 1";
    else if (options.sources < 1 || options.sources > 254)
        error = "sources: 1 to 254";
    else if (options.seconds < 1 || options.seconds > 3600)
        error = "seconds: 1 to 3600";
    else if (options.tag.empty() || options.tag.size() > 32 || options.tag.find(' ') != std::string::npos)
        error = "tag: 1 to 32 characters without spaces";
    return error.empty();
}

// The clients of one run and their event loop.
class Burst {
public:
    Burst(const LoadOptions& options, LoadResult& result) : options_(options), result_(result) {}
    // Closes the sockets of clients that timed out; End has already closed the others and set
    // their fd to -1.
    ~Burst()
    {
        for (Client& client : clients_)
            if (client.fd >= 0)
                close(client.fd);
        if (epollFd_ >= 0)
            close(epollFd_);
    }
    Burst(const Burst&) = delete;
    Burst& operator=(const Burst&) = delete;

    bool Run(std::string& error)
    {
        epollFd_ = epoll_create1(EPOLL_CLOEXEC);
        if (epollFd_ < 0) {
            error = "epoll_create1 failed";
            return false;
        }
        // Sized once, before any connection, so the Client references taken in the methods stay
        // valid.
        clients_.resize(static_cast<size_t>(options_.clients));
        const Clock::time_point start = Clock::now();
        const Clock::time_point deadline = start + std::chrono::seconds(options_.seconds);
        // Must be set before the loop, because a connection that fails at once already counts
        // active_ down in End.
        active_ = options_.clients;
        for (int i = 0; i < options_.clients; ++i)
            Connect(i);
        std::array<epoll_event, EventsPerWait> events{};
        while (active_ > 0 && Clock::now() < deadline) {
            // Rounding up keeps the last part of a millisecond from becoming a zero wait, which
            // would spin until the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const int ready = epoll_wait(epollFd_, events.data(), EventsPerWait,
                                         static_cast<int>(std::min<int64_t>(left, LongestWaitMs)));
            for (int i = 0; i < ready; ++i)
                Handle(static_cast<int>(events[static_cast<size_t>(i)].data.u32),
                       events[static_cast<size_t>(i)].events);
        }
        // Whoever is left ran out of time. Their end is set to now, so seconds then covers the
        // whole run.
        for (Client& client : clients_)
            if (!client.finished) {
                ++result_.timedOut;
                client.finished = true;
                lastEnd_ = Clock::now();
            }
        result_.seconds = std::chrono::duration<double>(lastEnd_ - start).count();
        result_.answersPerClient.reserve(clients_.size());
        for (const Client& client : clients_)
            result_.answersPerClient.push_back(client.answers);
        return true;
    }

private:
    void Connect(int index)
    {
        Client& client = clients_[static_cast<size_t>(index)];
        client.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (client.fd < 0) {
            End(index, result_.refused);
            return;
        }
        if (options_.sources > 1) {
            // The port is picked at connect, for the whole address pair.
            const int yes = 1;
            setsockopt(client.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes);
            sockaddr_in source{};
            source.sin_family = AF_INET;
            source.sin_addr.s_addr = htonl((127u << 24) | static_cast<uint32_t>(1 + index % options_.sources));
            bind(client.fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
        }
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(options_.port);
        inet_pton(AF_INET, options_.address.c_str(), &target.sin_addr);
        // EINPROGRESS is the usual result for a non-blocking socket; the outcome then comes with
        // the first event.
        if (connect(client.fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS) {
            End(index, result_.refused);
            return;
        }
        epoll_event event{};
        // A socket becomes writable when its connection is made, and a failed one is reported even
        // without asking for it.
        event.events = EPOLLOUT;
        event.data.u32 = static_cast<uint32_t>(index);
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, client.fd, &event);
        client.watchingWrite = true;
    }

    void Handle(int index, uint32_t events)
    {
        Client& client = clients_[static_cast<size_t>(index)];
        if (client.finished)
            return;
        if (!client.connected) {
            int failure = 0;
            socklen_t length = sizeof failure;
            // Being woken does not mean being connected; SO_ERROR tells which it was. This is done
            // once, on the client's first event.
            getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &failure, &length);
            if (failure != 0) {
                End(index, result_.refused);
                return;
            }
            client.connected = true;
        }
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
            ReadAnswers(index);
        if (!client.finished)
            SendPackets(index);
    }

    // Reads until the socket is empty, or ends the client: as served when the last answer is in,
    // as cut when the peer closes, an error occurs or a byte does not fit. Answers counted before
    // a cut stay in the totals.
    void ReadAnswers(int index)
    {
        Client& client = clients_[static_cast<size_t>(index)];
        unsigned char answers[4096];
        for (;;) {
            const ssize_t n = recv(client.fd, answers, sizeof answers, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                End(index, result_.cut);
                return;
            }
            for (ssize_t i = 0; i < n; ++i) {
                // An answer for a packet not sent, or a byte other than 1, is not a receiver's answer.
                if (answers[i] != 1 || client.answers >= client.sent) {
                    End(index, result_.cut);
                    return;
                }
                ++client.answers;
                ++result_.answers;
            }
            if (client.answers == options_.packets) {
                End(index, result_.servedWhole);
                return;
            }
        }
    }

    void SendPackets(int index)
    {
        Client& client = clients_[static_cast<size_t>(index)];
        bool blocked = false;
        // Only whole packets count as sent. With a window of 1 each packet waits for the answer to
        // the one before; with 3, sent 5 and answers 2 stop the loop.
        while (client.sent < options_.packets && client.sent - client.answers < options_.window) {
            unsigned char packet[ErrorReportPacketSize];
            BuildErrorReportPacket(MakeErrorRecord(LoadReportCode, InstalledText(options_.tag, index),
                                                   ManifestText(client.sent)),
                                   index % 32768, packet);
            // Resumes at offset after a partial send. MSG_NOSIGNAL turns a connection closed by
            // the peer into an error here instead of a signal that would end the process.
            const ssize_t n = send(client.fd, packet + client.offset, sizeof packet - client.offset, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                End(index, result_.cut);
                return;
            }
            if (n > 0)
                client.offset += static_cast<size_t>(n);
            // Reached after a short send, a full socket buffer or an interrupted call; the rest
            // goes out at the next writable event.
            if (client.offset < sizeof packet) {
                blocked = true;
                break;
            }
            client.offset = 0;
            ++client.sent;
        }
        // Write events are asked for only while a packet is stuck. A client waiting for answers
        // has a writable socket nearly all the time and would wake the loop without pause.
        if (blocked != client.watchingWrite) {
            epoll_event event{};
            event.events = EPOLLIN | (blocked ? EPOLLOUT : 0u);
            event.data.u32 = static_cast<uint32_t>(index);
            epoll_ctl(epollFd_, EPOLL_CTL_MOD, client.fd, &event);
            client.watchingWrite = blocked;
        }
    }

    // Closes the client and counts it under outcome, a counter in result_. It must run once per
    // client, or active_ would drop too far and end the loop early. Closing the socket also takes
    // it out of the epoll set.
    void End(int index, int& outcome)
    {
        Client& client = clients_[static_cast<size_t>(index)];
        if (client.fd >= 0)
            close(client.fd);
        client.fd = -1;
        client.finished = true;
        ++outcome;
        --active_;
        lastEnd_ = Clock::now();
    }

    const LoadOptions& options_;
    LoadResult& result_;
    int epollFd_ = -1;
    int active_ = 0;
    std::vector<Client> clients_;
    Clock::time_point lastEnd_;
};

}  // namespace

std::string InstalledPrefix(const std::string& tag)
{
    // The space at the end keeps tag 12 from matching the packets of tag 123.
    return "load " + tag + " ";
}

std::string InstalledText(const std::string& tag, int client)
{
    return InstalledPrefix(tag) + std::to_string(client);
}

std::string ManifestText(int packet)
{
    return std::to_string(packet);
}

bool RunLoad(const LoadOptions& options, LoadResult& result, std::string& error)
{
    if (!CheckOptions(options, error))
        return false;
    // 1000 clients need 1016 descriptors. Checking up front avoids a run in which the last clients
    // fail for lack of them and count as refused.
    const long wanted = options.clients + ReservedDescriptors;
    const receiver::OpenFileLimit limit = receiver::RaiseOpenFileLimit(wanted);
    if (limit.soft < wanted) {
        error = std::to_string(options.clients) + " clients need " + std::to_string(wanted) +
                " descriptors; the open-file limit is " + std::to_string(limit.soft) + " (hard limit " +
                std::to_string(limit.hard) + ")";
        return false;
    }
    result = LoadResult{};
    Burst burst(options, result);
    return burst.Run(error);
}

}  // namespace load
