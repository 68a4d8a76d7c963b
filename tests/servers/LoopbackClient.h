#pragma once
// A blocking loopback client with a generous receive time limit, so that a
// broken server fails the test instead of hanging it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "tests/support/HostSockets.h"

namespace testsupport {

class LoopbackClient {
public:
    explicit LoopbackClient(uint16_t port) : socket(ConnectTo("127.0.0.1", port))
    {
        if (socket != kNoSocket)
            SetReceiveTimeout(socket, std::chrono::seconds(30));
    }
    ~LoopbackClient() { CloseSocket(socket); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool Connected() const { return socket != kNoSocket; }

    bool Send(const std::string& bytes)
    {
        const IoResult sent = SendSome(socket, bytes.data(), bytes.size());
        return sent.status == IoStatus::Done && sent.bytes == bytes.size();
    }

    // Reads until the server ends the connection or count bytes arrived.
    std::string Receive(size_t count = SIZE_MAX)
    {
        std::string bytes;
        char buffer[4096];
        while (bytes.size() < count) {
            const IoResult received = ReceiveSome(socket, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (received.status != IoStatus::Done) {
                reset = received.status == IoStatus::Reset;
                break;
            }
            bytes.append(buffer, received.bytes);
        }
        return bytes;
    }

    bool reset = false;

private:
    SocketHandle socket;
};

}  // namespace testsupport
