#include "net/NetContext.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

void CNetContext::OnConnected()
{
    if (owner && state != NetState::Closed)
        owner->OnConnected();
    // The owner may have closed the socket from inside its handler.
    if (state != NetState::Closed)
        state = NetState::Connected;
}

void CNetContext::OnAccepted() {}

void CNetContext::OnReadable()
{
    state = NetState::Receiving;
    // Bytes held at the unconsumed limit are offered first, so that the
    // receive of this notification finds room once the owner takes them:
    // without a receive the system does not report the socket readable again.
    if (recvLength >= MaxUnconsumedBytes)
        DeliverReceived();
    ReadSocket();
    DeliverReceived();
    if (state == NetState::Receiving)
        state = NetState::Ready;
}

void CNetContext::OnWritable()
{
    NextSendBlock();
    FlushSend();
}

void CNetContext::OnError(int code)
{
    if (owner && state != NetState::Closed)
        owner->OnError(code);
}

// Offers the held bytes to the owner until it stops taking them, closes the
// socket or is gone. What it leaves is offered again, in front of newer
// bytes, at the next readable notification; once the socket is closed or
// has no owner, nothing is offered again and the bytes are dropped.
void CNetContext::DeliverReceived()
{
    uint32_t consumed = 0;
    delivering = true;
    while (consumed < recvLength && state != NetState::Closed && owner) {
        const uint32_t left = recvLength - consumed;
        const int taken = owner->OnReceive(recvBuffer.get() + consumed, static_cast<int>(left));
        if (taken < 1)
            break;
        const uint32_t advance = std::min(static_cast<uint32_t>(taken), left);
        consumed += advance;
        const int32_t room = INT32_MAX - consumedInWindow;
        consumedInWindow += static_cast<int32_t>(std::min<uint32_t>(advance, room));
    }
    delivering = false;
    if (state == NetState::Closed || !owner) {
        DropReceived();
        return;
    }
    if (consumed == recvLength) {
        // The emptied buffer is kept for the next pass while the connection
        // is open, so a download does not regrow it on every notification.
        recvLength = 0;
        return;
    }
    if (consumed > 0)
        std::memmove(recvBuffer.get(), recvBuffer.get() + consumed, recvLength - consumed);
    recvLength -= consumed;
}

void CNetContext::DropReceived()
{
    if (delivering)
        return;
    recvBuffer.reset();
    recvLength = 0;
    recvCapacity = 0;
}

void CNetContext::ReserveReceive(uint32_t needed)
{
    if (recvBuffer && needed <= recvCapacity)
        return;
    uint32_t capacity = recvBuffer ? recvCapacity : static_cast<uint32_t>(IoPieceSize);
    while (capacity < needed)
        capacity *= 2;
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (recvLength > 0)
        std::memcpy(grown.get(), recvBuffer.get(), recvLength);
    recvBuffer = std::move(grown);
    recvCapacity = capacity;
}

// One counter serves both watches and is not reset when the session moves
// from the connect watch to the idle watch. A watch expires on the tick
// whose count before counting exceeds its length.
int CNetContext::CheckTimeouts()
{
    if ((watchFlags & WatchConnect) && connectTicks != 0) {
        const int32_t counted = tickCount++;
        if (counted > connectTicks) {
            tickCount = 0;
            return ConnectTimeout;
        }
    }
    if ((watchFlags & WatchIdle) && idleTicks != 0 && idleMinBytes != 0) {
        const int32_t counted = tickCount++;
        if (counted > idleTicks) {
            const int32_t consumed = consumedInWindow;
            tickCount = 0;
            consumedInWindow = 0;
            if (consumed <= idleMinBytes)
                return IdleTimeout;
        }
    }
    return 0;
}
