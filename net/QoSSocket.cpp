#include "net/QoSSocket.h"

#include <algorithm>
#include <cstring>

#include "net/QoSSocketEventListener.h"

CQoSSocket::~CQoSSocket()
{
    for (int32_t i = sendQueue.Count() - 1; i >= 0; --i)
        delete static_cast<SendBlock*>(sendQueue.At(i));
    sendQueue.Clear();
}

int CQoSSocket::ConnectTo(const char* host, int port)
{
    if (!host || !*host)
        return 0;
    if (!Create())
        return 0;
    state = NetState::Connecting;
    if (Connect(host, port))
        return 1;
    state = NetState::Failed;
    if (listener)
        listener->OnSocketError(cookie, ConnectFailed);
    return 0;
}

void CQoSSocket::QueueSend(const char* data, int length)
{
    if (state == NetState::Failed || state == NetState::Closed || !data || length < 0)
        return;
    auto block = std::make_unique<SendBlock>();
    block->data = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(length));
    std::memcpy(block->data.get(), data, static_cast<size_t>(length));
    block->length = static_cast<uint32_t>(length);
    sendQueue.Append(block.release());
    NextSendBlock();
    FlushSend();
}

// One receive a notification, of as much as the buffer has room for, the
// tick's budget allows and the owner's unconsumed limit leaves. Every
// receive that leaves bytes waiting has the system post the readable
// notification again, so draining in small pieces until the socket would
// block queued up notifications by the thousand on a fast connection, most
// of them finding nothing left to read. A receive that fills the room
// doubles the buffer for the next one, so a fast connection is read in
// large pieces.
int CQoSSocket::ReadSocket()
{
    if (recvLength == recvCapacity && recvLength < MaxUnconsumedBytes)
        ReserveReceive(recvLength + 1);
    const int32_t room = static_cast<int32_t>(std::min(recvCapacity, MaxUnconsumedBytes) - recvLength);
    const int32_t chunk = std::min(recvBudgetLeft, room);
    if (chunk <= 0)
        return 0;
    recvThisTick += chunk;
    recvBudgetLeft -= chunk;
    const int n = Receive(recvBuffer.get() + recvLength, chunk, 0);
    if (n <= 0) {
        recvBudgetLeft += chunk;
        recvThisTick -= chunk;
        return 0;
    }
    recvBudgetLeft += chunk - n;
    recvThisTick -= chunk - n;
    recvLength += static_cast<uint32_t>(n);
    if (n == room && recvCapacity < MaxUnconsumedBytes)
        ReserveReceive(recvCapacity + 1);
    return n;
}

void CQoSSocket::NextSendBlock()
{
    if (sendData)
        return;
    if (sendQueue.IsEmpty()) {
        if (owner)
            owner->OnSendReady();
        // The owner may have queued, and a nested send may have taken the
        // new block already.
        if (sendData || sendQueue.IsEmpty())
            return;
    }
    auto* block = static_cast<SendBlock*>(sendQueue.Remove(sendQueue.Head()));
    sendData = std::move(block->data);
    sendPos = block->pos;
    sendLength = block->length;
    delete block;
}

int CQoSSocket::FlushSend()
{
    if (!sendData)
        return 0;
    // Only a connected socket sends, and never twice at once.
    if (state != NetState::Connected && state != NetState::Receiving && state != NetState::Ready)
        return 0;
    state = NetState::Sending;
    int sent = 0;
    while (sendData) {
        sent = SendCurrentBlock();
        if (sendPos != sendLength)
            break;
        sendData.reset();
        NextSendBlock();
    }
    if (state == NetState::Sending)
        state = NetState::Ready;
    return sent;
}

// Sends the current block in pieces. Stops, leaving the block current, when
// the tick's send budget is spent or the socket would block; a would-block
// re-arms the notifications so that writability is reported again.
int CQoSSocket::SendCurrentBlock()
{
    int sent = 0;
    while (sendPos < sendLength) {
        const uint32_t want = std::min(sendLength - sendPos, static_cast<uint32_t>(IoPieceSize));
        const uint32_t chunk = std::min(sendBudgetLeft, want);
        if (chunk == 0)
            return sent;
        sentThisTick += chunk;
        sendBudgetLeft -= chunk;
        // The budget decides whether to send at all; the whole piece goes.
        const int n = Send(sendData.get() + sendPos, static_cast<int>(want), 0);
        if (n <= 0) {
            sendBudgetLeft += chunk;
            sentThisTick -= chunk;
            if (WSAGetLastError() == WSAEWOULDBLOCK)
                AsyncSelect(AllSocketEvents);
            return sent;
        }
        sendPos += static_cast<uint32_t>(n);
        sent += n;
        if (sendPos == sendLength)
            AsyncSelect(AllSocketEvents);
    }
    return sent;
}

void CQoSSocket::OnAccept(int)
{
    if (listener)
        listener->OnSocketAccept(cookie);
}

void CQoSSocket::OnClose(int)
{
    watchFlags = 0;
    if (listener)
        listener->OnSocketClose(cookie);
    owner = nullptr;
}

// Any error on a completed connect means there is no connection; the
// state stays Connecting and the connect watch keeps counting.
void CQoSSocket::OnConnect(int error)
{
    if (error != 0) {
        if (listener)
            listener->OnSocketError(cookie, ConnectFailed);
        return;
    }
    state = NetState::Connected;
    if (listener)
        listener->OnSocketConnect(cookie);
}

void CQoSSocket::OnReceive(int)
{
    if (listener)
        listener->OnSocketReceive(cookie);
}

void CQoSSocket::OnSend(int)
{
    if (listener)
        listener->OnSocketSend(cookie);
}
