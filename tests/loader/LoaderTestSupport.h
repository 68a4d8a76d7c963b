#pragma once
// Shared pieces of the loader tests: running the test thread's message loop
// with a deadline, a hidden window that records the loader's results, and
// decoding what the report server received.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "loader/ErrorRecord.h"
#include "loader/Loader.h"
#include "net/SocketManager.h"
#include "platform/win_kernel.h"
#include "platform/win_user.h"

namespace loadertest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline void CALLBACK WakeUp(HWND, UINT, UINT_PTR, DWORD) {}

// Dispatches the calling thread's messages until done() holds or the time
// runs out; returns done(). A short timer keeps the loop waking. With
// tickEvery set, the socket manager's tick is run by hand at that pace.
// Each message first goes to handle(), which may take it.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = 10s,
                      std::chrono::milliseconds tickEvery = 0ms,
                      const std::function<bool(const MSG&)>& handle = nullptr)
{
    const UINT_PTR wake = SetTimer(nullptr, 0, 10, WakeUp);
    const auto deadline = Clock::now() + limit;
    auto nextTick = Clock::now() + tickEvery;
    bool reached = done();
    while (!reached && Clock::now() < deadline) {
        MSG msg;
        if (GetMessageA(&msg, nullptr, 0, 0) <= 0)
            break;
        if (!handle || !handle(msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (tickEvery > 0ms && Clock::now() >= nextTick) {
            CSocketManager::Instance()->OnTick();
            nextTick = Clock::now() + tickEvery;
        }
        reached = done();
    }
    KillTimer(nullptr, wake);
    return reached;
}

// Checks a condition now and then, without running the message loop, until
// it holds or the time runs out.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A hidden window on the test thread that records every WM_LOADER_RESULT.
class ResultWindow {
public:
    ResultWindow()
    {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = Procedure;
        windowClass.lpszClassName = ClassName;
        RegisterClassExA(&windowClass);
        hwnd_ = CreateWindowExA(0, ClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ResultWindow(const ResultWindow&) = delete;
    ResultWindow& operator=(const ResultWindow&) = delete;
    ~ResultWindow()
    {
        DestroyWindow(hwnd_);
        UnregisterClassA(ClassName, nullptr);
    }

    HWND Handle() const { return hwnd_; }
    std::vector<WPARAM> results;

private:
    static constexpr const char* ClassName = "LoaderTestResultWindow";

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<ResultWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self && message == WM_LOADER_RESULT) {
            EXPECT_EQ(lParam, 0);
            self->results.push_back(wParam);
            return 0;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    HWND hwnd_ = nullptr;
};

// One report packet as the server received it.
struct ReceivedPacket {
    int64_t identifier = 0;
    uint16_t code = 0;
    std::string bytes;  // all 160
};

inline uint64_t LittleEndian(const std::string& bytes, size_t offset, size_t size)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

// Splits a connection's bytes into packets.
inline std::vector<ReceivedPacket> SplitPackets(const std::string& bytes)
{
    std::vector<ReceivedPacket> packets;
    for (size_t at = 0; at + ErrorReportPacketSize <= bytes.size(); at += ErrorReportPacketSize) {
        ReceivedPacket packet;
        packet.bytes = bytes.substr(at, ErrorReportPacketSize);
        packet.identifier = static_cast<int64_t>(LittleEndian(packet.bytes, 0, 8));
        packet.code = static_cast<uint16_t>(LittleEndian(packet.bytes, 28, 2));
        packets.push_back(packet);
    }
    return packets;
}

inline std::vector<uint16_t> Codes(const std::vector<std::string>& connections)
{
    std::vector<uint16_t> codes;
    for (const std::string& bytes : connections)
        for (const ReceivedPacket& packet : SplitPackets(bytes))
            codes.push_back(packet.code);
    return codes;
}

}  // namespace loadertest
