#pragma once
// A download session driven by hand-made ticks, as the CommonSession tests
// share it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net/QoSSocket.h"
#include "tests/net/NetTestSupport.h"
#include "update/BinSession.h"
#include "update/CommonSession.h"

namespace commonsessiontest {

using nettest::ManagerTest;
using nettest::PumpUntil;
using std::chrono::milliseconds;

// What a download told its listener; outlives the download.
struct Outcome {
    std::vector<std::string> events;  // "done" or "failed:<reason>"
    std::string body;                 // as CheckBody saw it
    bool connected = false;
};

// A download session that records its outcome and, like the update run,
// deletes itself from inside the outcome when told to.
class Download : public CCommonSession {
public:
    Download(Outcome& outcome, std::unique_ptr<Download>& holder)
        : CCommonSession(CBinSession::MaxPackageLength), outcome(outcome), holder(holder)
    {
    }

    void OnHTTPConnected(void* context) override
    {
        outcome.connected = true;
        CCommonSession::OnHTTPConnected(context);
    }
    const CQoSSocket* Socket() const { return httpSession ? httpSession->socket : nullptr; }

    bool acceptBody = true;
    bool deleteOnOutcome = true;

protected:
    bool CheckBody(const char* data, int32_t length) override
    {
        outcome.body.assign(data, static_cast<size_t>(length));
        return acceptBody;
    }
    void NotifyFailed(int reason) override { Finish("failed:" + std::to_string(reason)); }
    void NotifyDone() override { Finish("done"); }

private:
    void Finish(const std::string& event)
    {
        outcome.events.push_back(event);
        if (deleteOnOutcome)
            holder.reset();
    }

    Outcome& outcome;
    std::unique_ptr<Download>& holder;
};

// One of the update run's own downloads, recording its outcome.
template <class Session>
class RecordingDownload : public Session {
public:
    explicit RecordingDownload(Outcome& outcome) : outcome(outcome) {}

protected:
    void NotifyFailed(int reason) override { outcome.events.push_back("failed:" + std::to_string(reason)); }
    void NotifyDone() override { outcome.events.push_back("done"); }

private:
    Outcome& outcome;
};

class CommonSessionTest : public ManagerTest {
protected:
    void TearDown() override
    {
        download.reset();
        ManagerTest::TearDown();
    }

    // The download may be gone when this returns: a connect that fails at
    // once ends in its outcome, and the outcome deletes it.
    void Start(const std::string& url, bool acceptBody = true)
    {
        outcome = Outcome{};
        download = std::make_unique<Download>(outcome, download);
        download->acceptBody = acceptBody;
        download->Start(url);
    }
    // Pumps with a tick every 50 ms (the manager's own timer is stopped)
    // until the download has an outcome, or at most ticks ticks.
    bool RunUntilOutcome(int ticks = 20)
    {
        for (int i = 0; i < ticks && outcome.events.empty(); ++i) {
            PumpUntil([&] { return !outcome.events.empty(); }, milliseconds(50));
            if (outcome.events.empty())
                Ticks(1);
        }
        return !outcome.events.empty();
    }
    // Time and ticks in which a second outcome would show.
    void RunOn(int ticks = 15)
    {
        for (int i = 0; i < ticks; ++i) {
            nettest::PumpFor(milliseconds(10));
            Ticks(1);
        }
    }

    Outcome outcome;
    std::unique_ptr<Download> download;
};

}  // namespace commonsessiontest
