// kestrune's one reference on the mail feed: first start and restart, stop,
// the monitor request, their log lines, and one lock over all of them.
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mailfeed/CMailFeedClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// What happened, in order, across every fake reference.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(const std::string& e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
    }
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

class FakeFeed : public IMailSyncService {
public:
    FakeFeed(Journal& journal, int id, HRESULT startup)
        : journal_(journal), id_(std::to_string(id)), startup_(startup) {}
    ~FakeFeed() override { journal_.Add("release " + id_); }
    HRESULT Startup() override {
        journal_.Add("Startup " + id_);
        return startup_;
    }
    HRESULT Shutdown() override {
        journal_.Add("Shutdown " + id_);
        return S_OK;
    }
    HRESULT LaunchMonitor() override {
        journal_.Add("LaunchMonitor " + id_);
        return S_OK;
    }

private:
    Journal& journal_;
    std::string id_;
    HRESULT startup_;
};

class LogLines : public ILogReceiver {
public:
    LogLines() {
        CApplicationLog::Instance().Enable(TRUE);
        CApplicationLog::Instance().SetReceiver(this);
    }
    ~LogLines() override { CApplicationLog::Instance().SetReceiver(nullptr); }
    void Receive(const char* text) override {
        std::lock_guard lock(mutex_);
        text_ += text;
    }
    // The messages, without their time stamps.
    std::vector<std::string> Messages() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t end; (end = text_.find("\r\n", start)) != std::string::npos;
             start = end + 2)
            out.push_back(text_.substr(start + 20, end - start - 20));
        text_.clear();
        return out;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

class MailFeedClientTest : public ::testing::Test {
protected:
    Journal journal;
    LogLines log;
    std::atomic<int> made{0};
    // Whether the next creation fails, and what Startup answers.
    std::atomic<bool> unavailable{false};
    std::atomic<HRESULT> startupResult{S_OK};
    std::vector<DWORD> pauses;

    CMailFeedClient MakeClient(std::function<void(DWORD)> sleep = {}) {
        return CMailFeedClient(
            [this](std::unique_ptr<IMailSyncService>* out) {
                if (unavailable)
                    return REGDB_E_CLASSNOTREG;
                const int id = ++made;
                journal.Add("create " + std::to_string(id));
                *out = std::make_unique<FakeFeed>(journal, id, startupResult.load());
                return S_OK;
            },
            sleep ? sleep : [this](DWORD ms) { pauses.push_back(ms); });
    }
};

using Events = std::vector<std::string>;

TEST_F(MailFeedClientTest, StartStopAndRestartKeepOneReferenceAndLogAsTheyShould) {
    CMailFeedClient client = MakeClient();
    EXPECT_FALSE(client.IsMailSyncRunning());
    log.Messages();

    EXPECT_TRUE(client.StartMailSync());
    EXPECT_TRUE(client.IsMailSyncRunning());
    EXPECT_EQ(journal.Take(), (Events{"create 1", "Startup 1"}));
    EXPECT_EQ(log.Messages(), (Events{"SYSTEM: Starting synchronization monitor"}));

    // A start while a reference is held is a restart: a fresh reference,
    // started, FALSE, nothing logged.
    EXPECT_FALSE(client.StartMailSync());
    EXPECT_EQ(journal.Take(), (Events{"release 1", "create 2", "Startup 2"}));
    EXPECT_TRUE(log.Messages().empty());

    EXPECT_TRUE(client.StopMailSync());
    EXPECT_FALSE(client.IsMailSyncRunning());
    EXPECT_EQ(journal.Take(), (Events{"Shutdown 2", "release 2"}));
    EXPECT_EQ(log.Messages(), (Events{"SYSTEM: Stopping mail synchronization process"}));

    // A second stop: TRUE, silent.
    EXPECT_TRUE(client.StopMailSync());
    EXPECT_TRUE(journal.Take().empty());
    EXPECT_TRUE(log.Messages().empty());

    // The restart of a saved property page: stop, the pause, start.
    client.StartMailSync();
    journal.Take();
    log.Messages();
    client.RestartMailSync();
    EXPECT_EQ(journal.Take(), (Events{"Shutdown 3", "release 3", "create 4", "Startup 4"}));
    EXPECT_EQ(pauses, (std::vector<DWORD>{CMailFeedClient::kRestartPauseMs}));
    EXPECT_EQ(log.Messages(), (Events{"SYSTEM: Stopping mail synchronization process",
                                      "SYSTEM: Starting synchronization monitor"}));
}

TEST_F(MailFeedClientTest, FailuresLeaveTheReferenceAsTheStartRuleExpects) {
    CMailFeedClient client = MakeClient();
    log.Messages();

    // kestrunempipe cannot be started: nothing held, nothing logged.
    unavailable = true;
    EXPECT_FALSE(client.StartMailSync());
    EXPECT_FALSE(client.LaunchMailSyncMonitor());
    EXPECT_EQ(client.CreateMailSyncService(), E_FAIL);
    EXPECT_FALSE(client.IsMailSyncRunning());
    EXPECT_TRUE(log.Messages().empty());

    // A failing Startup keeps the reference, so the start rule does not
    // try again until the feed is stopped.
    unavailable = false;
    startupResult = E_FAIL;
    EXPECT_FALSE(client.StartMailSync());
    EXPECT_TRUE(client.IsMailSyncRunning());
    EXPECT_TRUE(log.Messages().empty());

    // A restart whose new reference cannot be made leaves none; the next
    // start then takes the first-start path and logs.
    unavailable = true;
    EXPECT_FALSE(client.StartMailSync());
    EXPECT_FALSE(client.IsMailSyncRunning());
    unavailable = false;
    startupResult = S_OK;
    journal.Take();
    EXPECT_TRUE(client.StartMailSync());
    EXPECT_EQ(log.Messages(), (Events{"SYSTEM: Starting synchronization monitor"}));

    // An existing reference answers CreateMailSyncService without a new one.
    journal.Take();
    EXPECT_EQ(client.CreateMailSyncService(), S_OK);
    EXPECT_TRUE(journal.Take().empty());
}

TEST_F(MailFeedClientTest, TheMonitorIsOpenedOnTheReferenceOrOnANewUnstartedOne) {
    {
        CMailFeedClient client = MakeClient();
        log.Messages();
        EXPECT_TRUE(client.LaunchMailSyncMonitor());
        EXPECT_EQ(journal.Take(), (Events{"create 1", "LaunchMonitor 1"}));
        EXPECT_EQ(log.Messages(), (Events{"SYSTEM: Started synchronization monitor"}));
        EXPECT_FALSE(client.LaunchMailSyncMonitor());
        EXPECT_EQ(journal.Take(), (Events{"LaunchMonitor 1"}));
        EXPECT_TRUE(log.Messages().empty());
    }
    // The end of the driver link releases the reference without Shutdown.
    EXPECT_EQ(journal.Take(), (Events{"release 1"}));
}

TEST_F(MailFeedClientTest, ARestartHoldsTheLockUntilTheNewFeedHasStarted) {
    std::mutex gate;
    std::condition_variable cv;
    bool paused = false, release = false;
    CMailFeedClient client = MakeClient([&](DWORD) {
        std::unique_lock lock(gate);
        paused = true;
        cv.notify_all();
        cv.wait_for(lock, 10s, [&] { return release; });
    });
    client.StartMailSync();
    journal.Take();

    std::thread restart([&] { client.RestartMailSync(); });
    {
        std::unique_lock lock(gate);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return paused; }));
    }
    // Mid-restart: the state can be asked without waiting, a stop waits.
    EXPECT_FALSE(client.IsMailSyncRunning());
    std::atomic<bool> stopped{false};
    std::thread stop([&] {
        client.StopMailSync();
        stopped = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(stopped);
    {
        std::lock_guard lock(gate);
        release = true;
    }
    cv.notify_all();
    restart.join();
    stop.join();
    EXPECT_EQ(journal.Take(), (Events{"Shutdown 1", "release 1", "create 2", "Startup 2",
                                      "Shutdown 2", "release 2"}));
}

} // namespace
} // namespace kestrune
