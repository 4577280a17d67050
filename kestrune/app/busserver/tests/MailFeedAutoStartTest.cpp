// The mail feed's start at start-up: only when the setting asks for it,
// only once the drive has been idle for more than a minute, and never again
// while the feed runs.
#include "kestrune/app/busserver/MailFeedAutoStart.h"
#include "kestrune/core/engine/testing/EngineFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kestrune::busserver {
namespace {

using namespace kestrune::testing;
using namespace std::chrono_literals;

// Fake clock that the test moves by hand: Now reads the shared counter and Sleep returns at once,
// so time passes only through the test's own increments.
class Clock : public IDriverClock {
public:
    std::atomic<std::int64_t> now{1000000};
    std::int64_t Now() override { return now; }
    void Sleep(int) override {}
};

// Fake feed whose Startup only counts its calls in the fixture's counter, which the tests read as
// the number of starts.
class Feed : public IMailSyncService {
public:
    explicit Feed(std::atomic<int>& starts) : starts_(starts) {}
    HRESULT Startup() override {
        ++starts_;
        return S_OK;
    }
    HRESULT Shutdown() override { return S_OK; }
    HRESULT LaunchMonitor() override { return S_OK; }

private:
    std::atomic<int>& starts_;
};

class MailFeedAutoStartTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The fixture's driver is replaced by one built on a fake device, this clock and a mail
        // sync factory that hands out a counting Feed.
        driver_.reset();
        CFileDeviceDriver::Services services;
        services.Device = std::make_unique<FakeFsdDevice>();
        services.Clock = &clock;
        services.MailSync = [this](std::unique_ptr<IMailSyncService>* out) {
            *out = std::make_unique<Feed>(starts);
            return S_OK;
        };
        driver_ = std::make_unique<TestDriver>('X', std::move(services));
    }
    MailFeedAutoStart::Options Options() {
        MailFeedAutoStart::Options o;
        o.driver = [this]() -> std::shared_ptr<CFileDeviceDriver> {
            // Clearing running makes the rule see no service; otherwise the shared pointer borrows
            // driver_ with a deleter that does nothing, so the fixture keeps ownership.
            if (!running)
                return nullptr;
            return {driver_.get(), [](CFileDeviceDriver*) {}};
        };
        o.wanted = [this] { return wanted.load(); };
        o.period = 5ms;
        return o;
    }

    Clock clock;
    std::atomic<int> starts{0};
    std::atomic<bool> wanted{true};
    std::atomic<bool> running{true};
};

TEST_F(MailFeedAutoStartTest, StartsOnceTheDriveWasIdleForOverAMinute) {
    MailFeedAutoStart rule(Options());
    // Clock steps: +60 is refused, one more (61 in all) passes the idle test, and then the setting
    // and the service are each turned off in turn and must alone block the start.
    clock.now += 60;
    EXPECT_FALSE(rule.CheckOnce()) << "60 s idle are not enough";
    clock.now += 1;
    wanted = false;
    EXPECT_FALSE(rule.CheckOnce()) << "the setting is off";
    wanted = true;
    running = false;
    EXPECT_FALSE(rule.CheckOnce()) << "no service runs";
    running = true;
    EXPECT_TRUE(rule.CheckOnce());
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(rule.CheckOnce()) << "the feed runs already";
    // Stopping the feed without moving the clock lets the very next check start it again.
    driver_->StopMailSync();
    EXPECT_TRUE(rule.CheckOnce());
    EXPECT_EQ(starts, 2);
}

TEST_F(MailFeedAutoStartTest, RoundsRunUntilStoppedAndNotAfter) {
    MailFeedAutoStart rule(Options());
    rule.Start();
    clock.now += 61;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits at most 10 s for the background rounds; after Stop and a stopped feed, 50 ms (ten 5 ms
    // periods) must bring no second start.
    while (starts == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(starts, 1);
    rule.Stop();
    driver_->StopMailSync();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(starts, 1) << "a stopped rule starts nothing";
}

} // namespace
} // namespace kestrune::busserver
