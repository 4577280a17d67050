// The driver link on its own: the control device, the request loop with a
// recording dispatcher, the idle check. What the engine does with requests
// is tested with the engine (kestrune/core/engine/tests).
#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/driver/testing/DriverFakes.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "platform/fsd/FakeFsdDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

using FakeClock = kestrune::testing::FakeDriverClock;
using FakeDisplay = kestrune::testing::FakeConnectionDisplay;

class FakeCounter : public IShutdownCounter {
public:
    void SetPos(int p) override { pos = p; }
    void SetRange(int, int) override {}
    BOOL IsCancelled() override { return cancelled; }
    int pos = -1;
    BOOL cancelled = FALSE;
};

// Answers by request type, throws for one type, records what it served and
// when the link asked it for deferred work and at its end.
class RecordingDispatcher : public IRequestDispatcher {
public:
    explicit RecordingDispatcher(FakeFsdDevice*& device) : device_(device) {}

    NTSTATUS DispatchIrj(const FsdRequest& request, const std::string& path, FsdRequest&) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            served.emplace_back(request.RequestType, path);
        }
        if (request.RequestType == throwOn) {
            throw std::runtime_error("dispatch failed");
        }
        if (onDispatch) {
            onDispatch(request);
        }
        auto it = results.find(request.RequestType);
        return it == results.end() ? STATUS_SUCCESS : it->second;
    }
    void RunDeferredWork() override { ++deferred; }
    void AfterReply() override {
        std::lock_guard<std::mutex> lock(mutex);
        afterReply.push_back(device_ != nullptr ? device_->Replies().size() : 0);
    }
    void OnShutdown() override {
        // Called while the device is still open: STOP comes after.
        if (device_ != nullptr) {
            codesAtShutdown = device_->Codes().size();
        }
        ++shutdowns;
    }

    std::map<DWORD, NTSTATUS> results; // by request type
    DWORD throwOn = 0;
    std::function<void(const FsdRequest&)> onDispatch; // run while serving
    std::mutex mutex;
    std::vector<std::pair<DWORD, std::string>> served;
    std::atomic<int> deferred{0};
    // For each AfterReply: the answers the driver had by then.
    std::vector<std::size_t> afterReply;
    int shutdowns = 0;
    std::size_t codesAtShutdown = 0;

private:
    FakeFsdDevice*& device_;
};

class LogCapture : public ILogReceiver {
public:
    void Receive(const char* text) override { text_ += text; }
    std::string text_;
};

class DriverLinkTest : public ::testing::Test {
protected:
    std::unique_ptr<CDriverLink> Make() {
        auto device = std::make_unique<FakeFsdDevice>();
        fake = device.get();
        auto link = std::make_unique<CDriverLink>(&display, 'X', std::move(device), &clock);
        link->SetDispatcher(&dispatcher);
        return link;
    }
    // Runs the request loop until n replies went out, then ends it; log
    // gets what was logged meanwhile. False when the replies did not come.
    bool ServeAndEnd(CDriverLink& link, std::size_t n, LogCapture& log) {
        CApplicationLog::Instance().Enable(TRUE);
        CApplicationLog::Instance().SetReceiver(&log);
        CApplicationLog::Instance().Write("start");
        log.text_.clear();
        std::thread loop([&link] { link.RequestLoop(); });
        const bool replied = fake->WaitForReplies(n, 20s);
        link.SetRunning(FALSE);
        loop.join();
        CApplicationLog::Instance().SetReceiver(nullptr);
        return replied;
    }
    static FsdRequest Request(DWORD id, DWORD type) {
        FsdRequest r;
        r.RequestId = id;
        r.RequestType = type;
        return r;
    }

    FakeClock clock;
    FakeDisplay display;
    FakeFsdDevice* fake = nullptr;
    RecordingDispatcher dispatcher{fake};
};

} // namespace

TEST_F(DriverLinkTest, ConstructionStartsTheDriverAndShowsDisconnected) {
    auto link = Make();
    EXPECT_EQ(fake->Codes(), std::vector<DWORD>{IOCTL_FSD_START});
    EXPECT_EQ(display.disconnected, 1);
    EXPECT_TRUE(link->IsRunning());
    EXPECT_EQ(link->GetRootPath(), "X:");
    EXPECT_EQ(link->GetLastActivityTime(), 1000);
    EXPECT_EQ(link->GetConnectionDisplay(), &display);
    link->SetDriveLetter('Q');
    EXPECT_EQ(link->GetRootPath(), "Q:");
    link->SetTransferSpeed(4096);
    EXPECT_EQ(link->GetTransferRate(), 4096u);
}

// The next request is asked for as soon as an answer went out, before the
// driver acknowledged it: the driver takes the two in order, and neither
// round trip is waited for alone.
TEST_F(DriverLinkTest, TheNextRequestIsAskedForWhileAnAnswerIsOnItsWay) {
    auto link = Make();
    fake->SetHoldComplete(true);
    fake->PushRequest(Request(1, 0x50), u"\\P\\a.txt");
    std::thread loop([&link] { link->RequestLoop(); });
    ASSERT_TRUE(fake->WaitForReplies(1, 20s));
    EXPECT_TRUE(fake->WaitForIdleGet(20s)) << "no request asked for while the answer was held";
    fake->PushRequest(Request(2, 0x80), u"\\P\\a.txt");
    fake->SetHoldComplete(false);
    EXPECT_TRUE(fake->WaitForReplies(2, 20s));
    link->SetRunning(FALSE);
    loop.join();
    const auto replies = fake->Replies();
    ASSERT_GE(replies.size(), 2u);
    EXPECT_EQ(replies[0].RequestId, 1u);
    EXPECT_EQ(replies[1].RequestId, 2u);
    EXPECT_EQ(fake->MaxOutstanding(), 1);
}

// The dispatcher's bookkeeping of a request runs once its answer went to
// the driver, once per request served; a request dropped unserved has none.
TEST_F(DriverLinkTest, BookkeepingRunsAfterEachAnswerIsSent) {
    auto link = Make();
    fake->GiveUp(2);
    fake->PushRequest(Request(1, 0x40), u"\\P\\sub");
    fake->PushRequest(Request(2, 0x70), u"\\P\\gone.txt");
    fake->PushRequest(Request(3, 0x50), u"\\P\\a.txt");
    LogCapture log;
    ASSERT_TRUE(ServeAndEnd(*link, 3, log));
    std::lock_guard<std::mutex> lock(dispatcher.mutex);
    EXPECT_EQ(dispatcher.afterReply, (std::vector<std::size_t>{1, 3}));
}

TEST_F(DriverLinkTest, EveryRequestIsAnsweredOneAtATime) {
    auto link = Make();
    dispatcher.results[0x70] = STATUS_ACCESS_DENIED;
    dispatcher.throwOn = 0x90;
    fake->PushRequest(Request(1, 0x40), u"\\P\\sub");
    fake->PushRequest(Request(2, 0x70), u"\\P\\a.txt");
    fake->PushRequest(Request(3, 0x90), u"\\P\\a?\\P\\b");
    fake->PushRequest(Request(4, 0x50), u"\\P\\\u00e9t\u00e9");
    FsdRequest bad = Request(5, 0x50); // an unpaired surrogate cannot name a file
    bad.Data = 1;
    bad.DataLength = 4;
    fake->PushRawRequest(bad, {0x00, 0xD8, 0, 0});
    clock.now = 2000;

    LogCapture log;
    ASSERT_TRUE(ServeAndEnd(*link, 5, log));

    auto replies = fake->Replies();
    ASSERT_EQ(replies.size(), 5u);
    const NTSTATUS expected[] = {STATUS_SUCCESS, STATUS_ACCESS_DENIED, STATUS_UNSUCCESSFUL,
                                 STATUS_SUCCESS, STATUS_OBJECT_NAME_INVALID};
    for (std::size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i].RequestId, i + 1);
        EXPECT_EQ(replies[i].Status, expected[i]) << i;
    }
    EXPECT_EQ(fake->MaxOutstanding(), 1);
    ASSERT_EQ(dispatcher.served.size(), 4u);
    EXPECT_EQ(dispatcher.served[2].second, "\\P\\a?\\P\\b");
    EXPECT_EQ(dispatcher.served[3].second, "\\P\\\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(link->GetLastActivityTime(), 2000);
    // The failed dispatch leaves one line behind.
    EXPECT_NE(log.text_.find("ERRORX: RequestLoop: DispatchIrj: dispatch failed\r\n"),
              std::string::npos)
        << log.text_;
    // The dispatcher hears of the end before STOP is sent.
    EXPECT_EQ(dispatcher.shutdowns, 1);
    EXPECT_EQ(fake->Codes().size(), dispatcher.codesAtShutdown + 1);
    EXPECT_EQ(fake->Codes().back(), IOCTL_FSD_STOP);
}

// The driver gave up on a request (its caller was told it failed): one the
// loop had not begun is answered cancelled without being served, one it was
// serving (or whose answer the driver acknowledges as given up) is logged
// as done after all; one that failed anyway is not.
TEST_F(DriverLinkTest, RequestsTheDriverGaveUpOnAreDroppedOrReported) {
    auto link = Make();
    dispatcher.results[0x80] = STATUS_ACCESS_DENIED;
    dispatcher.onDispatch = [this](const FsdRequest& r) {
        if (r.RequestId == 2 || r.RequestId == 4) {
            fake->GiveUp(r.RequestId); // while it is served
        }
    };
    fake->GiveUp(1);
    fake->PushRequest(Request(1, 0x70), u"\\P\\gone.txt");
    fake->PushRequest(Request(2, 0x90), u"\\P\\a?\\P\\b");
    fake->PushRequest(Request(3, 0x50), u"\\P\\kept.txt");
    fake->PushRequest(Request(4, 0x80), u"\\P\\refused.txt");

    LogCapture log;
    ASSERT_TRUE(ServeAndEnd(*link, 4, log));

    const auto replies = fake->Replies();
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0].Status, STATUS_CANCELLED);
    EXPECT_EQ(replies[1].Status, STATUS_SUCCESS);
    ASSERT_EQ(dispatcher.served.size(), 3u);
    EXPECT_EQ(dispatcher.served[0].second, "\\P\\a?\\P\\b");
    EXPECT_NE(log.text_.find("REQUEST: Dropped Delete of \\P\\gone.txt: its caller was told it "
                             "failed."),
              std::string::npos)
        << log.text_;
    EXPECT_NE(log.text_.find("REQUEST: Rename of \\P\\a to \\P\\b completed after its caller "
                             "was told it failed."),
              std::string::npos)
        << log.text_;
    EXPECT_EQ(log.text_.find("kept.txt"), std::string::npos) << log.text_;
    EXPECT_EQ(log.text_.find("refused.txt"), std::string::npos) << log.text_;
}

TEST_F(DriverLinkTest, DeferredWorkRunsBetweenPollsWhileNoRequestComes) {
    auto link = Make();
    std::thread loop([&] { link->RequestLoop(); });
    ASSERT_TRUE(fake->WaitForIdleGet(20s));
    const int waits = fake->WaitCount();
    while (fake->WaitCount() < waits + 3) {
        std::this_thread::yield();
    }
    link->SetRunning(FALSE);
    loop.join();
    EXPECT_GE(dispatcher.deferred.load(), 2);
    EXPECT_TRUE(dispatcher.served.empty());
}

TEST_F(DriverLinkTest, StopWhileARequestIsPendingEndsWithinOnePollAndSendsStop) {
    auto link = Make();
    std::thread loop([&] { link->RequestLoop(); });
    ASSERT_TRUE(fake->WaitForIdleGet(20s));
    const int waitsBefore = fake->WaitCount();
    link->SetRunning(FALSE);
    loop.join();
    EXPECT_LE(fake->WaitCount() - waitsBefore, 1);
    EXPECT_TRUE(fake->Replies().empty());
    EXPECT_EQ(fake->Codes().back(), IOCTL_FSD_STOP);
    EXPECT_FALSE(link->IsDeviceOpen());
    CloseDriverDevice(link.get()); // nothing left to close
    EXPECT_EQ(fake->Codes().back(), IOCTL_FSD_STOP);
}

// The pause between passes keeps a failing post from spinning; requests that
// come back to back are served without it.
TEST_F(DriverLinkTest, AfterAServedRequestTheNextPassStartsAtOnce) {
    auto link = Make();
    for (DWORD id = 1; id <= 5; ++id) {
        fake->PushRequest(Request(id, 0x50), u"\\P\\f");
    }
    std::thread loop([&] { link->RequestLoop(); });
    ASSERT_TRUE(fake->WaitForReplies(5, 20s));
    ASSERT_TRUE(fake->WaitForIdleGet(20s));
    link->SetRunning(FALSE);
    loop.join();
    EXPECT_EQ(clock.sleeps, 1); // only before the first pass

    // A failing post pauses before every next try.
    auto failing = Make();
    fake->SetFailGet(true);
    clock.sleeps = 0;
    std::thread again([&] { failing->RequestLoop(); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (clock.sleeps < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    failing->SetRunning(FALSE);
    again.join();
    const auto gets = fake->Codes();
    EXPECT_GE(clock.sleeps, 5);
    EXPECT_LE(std::count(gets.begin(), gets.end(), IOCTL_FSD_GET_REQUEST), clock.sleeps.load());
}

// A copy made while the request thread serves a request pauses nothing the
// driver would hand up, so no PAUSE or START goes out for it; a pause asked
// by another thread, or by the request thread between requests, does.
TEST_F(DriverLinkTest, PausesWhileServingARequestStayInTheService) {
    const auto IsPauseOrStart = [](DWORD c) {
        return c == IOCTL_FSD_PAUSE || c == IOCTL_FSD_START;
    };
    auto link = Make();
    std::vector<DWORD> seenWhileServing;
    dispatcher.onDispatch = [&](const FsdRequest& r) {
        const std::size_t before = fake->Codes().size();
        EXPECT_TRUE(link->Pause());
        EXPECT_TRUE(link->Pause()); // nested: one resume each
        EXPECT_TRUE(link->Resume());
        EXPECT_TRUE(link->Resume());
        if (r.RequestId == 2) {
            EXPECT_TRUE(link->Pause()); // left paused: forgotten with the request
        }
        const auto codes = fake->Codes();
        std::copy_if(codes.begin() + before, codes.end(), std::back_inserter(seenWhileServing),
                     IsPauseOrStart);
    };
    fake->PushRequest(Request(1, 0x50), u"\\P\\f");
    fake->PushRequest(Request(2, 0x50), u"\\P\\g");
    std::thread loop([&] { link->RequestLoop(); });
    ASSERT_TRUE(fake->WaitForReplies(2, 20s));
    ASSERT_TRUE(fake->WaitForIdleGet(20s));
    EXPECT_TRUE(seenWhileServing.empty());

    const std::size_t before = fake->Codes().size();
    EXPECT_TRUE(link->Pause());
    EXPECT_TRUE(link->Resume());
    link->SetRunning(FALSE);
    loop.join();
    const auto codes = fake->Codes();
    std::vector<DWORD> after;
    std::copy_if(codes.begin() + before, codes.end(), std::back_inserter(after), IsPauseOrStart);
    EXPECT_EQ(after, (std::vector<DWORD>{IOCTL_FSD_PAUSE, IOCTL_FSD_START}));
}

// While the request thread holds pauses of its own, another thread's pause
// and resume still reach the driver (and leave the held ones alone).
TEST_F(DriverLinkTest, AnotherThreadsPausesReachTheDriverWhileTheServingThreadHoldsSome) {
    auto link = Make();
    std::vector<DWORD> sentByOther;
    dispatcher.onDispatch = [&](const FsdRequest&) {
        EXPECT_TRUE(link->Pause()); // held by the serving thread
        std::thread other([&] {
            const std::size_t before = fake->Codes().size();
            for (int i = 0; i < 50; ++i) {
                EXPECT_TRUE(link->Pause());
                EXPECT_TRUE(link->Resume());
            }
            const auto codes = fake->Codes();
            std::copy_if(codes.begin() + before, codes.end(), std::back_inserter(sentByOther),
                         [](DWORD c) { return c == IOCTL_FSD_PAUSE || c == IOCTL_FSD_START; });
        });
        for (int i = 0; i < 50; ++i) {
            EXPECT_TRUE(link->Pause());
            EXPECT_TRUE(link->Resume());
        }
        other.join();
        const std::size_t before = fake->Codes().size();
        EXPECT_TRUE(link->Resume()); // the held one: nothing sent
        EXPECT_EQ(fake->Codes().size(), before);
    };
    fake->PushRequest(Request(1, 0x50), u"\\P\\f");
    std::thread loop([&] { link->RequestLoop(); });
    ASSERT_TRUE(fake->WaitForReplies(1, 20s));
    link->SetRunning(FALSE);
    loop.join();
    ASSERT_EQ(sentByOther.size(), 100u);
    for (std::size_t i = 0; i < sentByOther.size(); ++i)
        EXPECT_EQ(sentByOther[i], i % 2 == 0 ? IOCTL_FSD_PAUSE : IOCTL_FSD_START) << i;
}

// The link shows the driver that the service lives, whatever the request
// thread is busy with, until the device is closed.
TEST_F(DriverLinkTest, AHeartbeatGoesToTheDriverWhileTheLinkIsOpen) {
    auto link = Make();
    link->SetHeartbeatInterval(5ms);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (fake->HeartbeatCount() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(fake->HeartbeatCount(), 3);
    link->CloseDevice();
    const int after = fake->HeartbeatCount();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(fake->HeartbeatCount(), after);
    EXPECT_EQ(fake->Codes().back(), IOCTL_FSD_STOP);
}

TEST_F(DriverLinkTest, WithoutADriverTheLoopEndsAtOnce) {
    auto device = std::make_unique<FakeFsdDevice>();
    device->Close();
    CDriverLink link(nullptr, 'X', std::move(device), &clock);
    link.SetDispatcher(&dispatcher);
    EXPECT_FALSE(link.IsRunning());
    link.RequestLoop();
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_EQ(dispatcher.shutdowns, 1);
    EXPECT_TRUE(dispatcher.served.empty());
}

TEST_F(DriverLinkTest, CheckIdleCountsWholeSecondsSinceTheLastAnswer) {
    auto link = Make();
    EXPECT_TRUE(CDriverLink::CheckIdle(nullptr, nullptr));
    FakeCounter counter;
    clock.now = 1010;
    EXPECT_FALSE(link->CheckIdle(&counter));
    EXPECT_EQ(counter.pos, 10);
    clock.now = 1011;
    EXPECT_TRUE(link->CheckIdle(nullptr));
    const int sleeps = clock.sleeps;
    counter.cancelled = TRUE;
    clock.now = 1001;
    EXPECT_TRUE(link->CheckIdle(&counter));
    EXPECT_EQ(clock.sleeps, sleeps); // no pause when the user gave up
}

TEST_F(DriverLinkTest, RootFolderMessageCarriesTheLengthInCharacters) {
    auto link = Make();
    ASSERT_TRUE(link->AddRootFolder("P"));
    auto calls = fake->ControlCalls();
    ASSERT_EQ(calls.back().Code, IOCTL_FSD_ADD_ROOT_FOLDER);
    EXPECT_EQ(calls.back().OutLength, 2u);
    ASSERT_EQ(calls.back().Buffer.size(), 520u);
    EXPECT_EQ(calls.back().Buffer[0], '\\');
    EXPECT_EQ(calls.back().Buffer[2], 'P');
    EXPECT_EQ(calls.back().Buffer[4], 0);

    EXPECT_TRUE(link->AddRootFolder(std::string(258, 'a'))); // 259 with the backslash
    const std::size_t before = fake->ControlCalls().size();
    EXPECT_FALSE(link->AddRootFolder(std::string(259, 'a'))); // refused, never cut
    EXPECT_EQ(fake->ControlCalls().size(), before);
}
