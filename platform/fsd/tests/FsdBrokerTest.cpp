// The daemon's broker and control server with the real client over a real
// socket, without a mount: operations are handed up by calling the broker
// the way the file system does.
#include "platform/fsd/daemon/FsdBroker.h"
#include "platform/fsd/FsdSocket.h"
#include "platform/fsd/FsdSocketDevice.h"
#include "platform/fsd/daemon/FsdControlServer.h"
#include "platform/fsd/daemon/FsdVolume.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/win/Utf.h"
#include "platform/win/Win32Error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::fsd;
using namespace std::chrono_literals;

namespace {

std::string TempDir() {
    return paths::testing::MakeTempDir("fsdb-");
}

BOOL Root(IFsdDevice& d, const std::u16string& text, DWORD outLength) {
    std::vector<char16_t> buffer(FSD_ROOT_FOLDER_BUFFER_CHARS, 0);
    std::copy(text.begin(), text.end(), buffer.begin());
    return d.Control(IOCTL_FSD_ADD_ROOT_FOLDER, buffer.data(), buffer.size() * 2, outLength);
}

HandUpOperation Op(FsdRequestType type, const std::string& path, const std::string& to = {}) {
    HandUpOperation op;
    op.Type = type;
    op.Path = path;
    op.NewPath = to;
    return op;
}

using Kind = HandUpResult::Kind;

class FsdBrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        broker_.SetClock([this] { return now_.load(); });
        dir_ = TempDir();
        ASSERT_FALSE(dir_.empty());
        socket_ = dir_ + "/run/kestrunefsdcontrol";
        std::string error;
        ASSERT_TRUE(server_.Listen(socket_, &error)) << error;
        server_.Start();
        device_ = FsdSocketDevice::Open(socket_);
        ASSERT_TRUE(device_);
        ASSERT_TRUE(device_->Control(IOCTL_FSD_START, nullptr, 0, 0));
        ASSERT_TRUE(Root(*device_, u"\\P", 2));
        // The first GET makes this connection the request channel; one
        // operation answered, and the channel stays for the test.
        FsdIo io;
        io.Buffer.assign(FSD_REQUEST_BUFFER_SIZE, 0);
        ASSERT_TRUE(device_->GetRequest(io));
        while (!broker_.HasServiceChannel()) {
            std::this_thread::yield();
        }
        auto setup = HandUpAsync(Op(FsdRequestType::FolderQuery, "/P"));
        while (device_->WaitIo(io, 50) == STATUS_PENDING) {
        }
        FsdRequest request;
        std::memcpy(&request, io.Buffer.data(), sizeof request);
        ASSERT_TRUE(Complete(request, STATUS_SUCCESS));
        ASSERT_EQ(setup.get().Outcome, Kind::Answered);
    }
    void TearDown() override {
        device_.reset();
        broker_.Shutdown(); // releases anything a failed test left waiting
        server_.Stop();
        std::filesystem::remove_all(dir_);
    }

    // Posts a GET and waits for the operation it brings.
    bool Get(FsdIo& io, FsdRequest& request, std::u16string& path) {
        io.Buffer.assign(FSD_REQUEST_BUFFER_SIZE, 0);
        if (!device_->GetRequest(io)) {
            return false;
        }
        for (int i = 0; i < 400 && device_->WaitIo(io, 50) == STATUS_PENDING; ++i) {
        }
        if (io.Internal != STATUS_SUCCESS) {
            return false;
        }
        std::memcpy(&request, io.Buffer.data(), sizeof request);
        path = ReadFsdRequestPath(request, io.Buffer.data() + FSD_REQUEST_SIZE, FSD_DATA_AREA_SIZE);
        return true;
    }
    // *ack, when given, gets what the acknowledgement says
    // (ERROR_OPERATION_ABORTED: the daemon had given up on the request).
    BOOL Complete(const FsdRequest& request, NTSTATUS status, DWORD* ack = nullptr) {
        FsdIo io;
        if (!device_->CompleteRequest(io, MakeFsdReply(request, status))) {
            return FALSE;
        }
        while (device_->WaitIo(io, 50) == STATUS_PENDING) {
        }
        if (ack != nullptr) {
            *ack = io.Win32Error;
        }
        return io.Internal == STATUS_SUCCESS ? TRUE : FALSE;
    }
    // Whether the daemon told the service it gave up on the request (the
    // notice may take a moment).
    bool ToldGaveUp(DWORD requestId) {
        for (int i = 0; i < 200; ++i) {
            if (device_->GaveUp(requestId)) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Hands op up; the future gets its result. *token, when given, gets
    // the token of a waiting operation.
    std::future<HandUpResult> HandUpAsync(HandUpOperation op, FsdBroker::Late late = {},
                                          std::uint64_t* token = nullptr) {
        auto done = std::make_shared<std::promise<HandUpResult>>();
        auto result = done->get_future();
        const std::uint64_t t = broker_.HandUp(
            op, 0, [done](HandUpResult r) { done->set_value(r); }, std::move(late));
        if (token != nullptr) {
            *token = t;
        }
        return result;
    }
    Kind Outcome(const HandUpOperation& op, pid_t pid = 0) {
        return broker_.HandUpAndWait(op, pid).Outcome;
    }
    void Advance(std::chrono::milliseconds ms) { now_ = now_.load() + ms; }

    std::atomic<FsdBroker::Clock::time_point> now_{FsdBroker::Clock::time_point{} +
                                                   std::chrono::hours(1)};
    std::string dir_, socket_;
    FsdBroker broker_;
    FsdControlServer server_{broker_};
    std::unique_ptr<FsdSocketDevice> device_;
};

} // namespace

TEST_F(FsdBrokerTest, AnOperationTravelsUpAndItsAnswerComesBack) {
    auto op = HandUpAsync(Op(FsdRequestType::RenameOrMove, "/P/a", "/Q/b"));
    FsdIo io;
    io.Buffer.assign(FSD_REQUEST_BUFFER_SIZE, 0);
    ASSERT_TRUE(device_->GetRequest(io));
    for (int i = 0; i < 400 && device_->WaitIo(io, 50) == STATUS_PENDING; ++i) {
    }
    ASSERT_EQ(io.Internal, STATUS_SUCCESS);
    FsdRequest request;
    std::memcpy(&request, io.Buffer.data(), sizeof request);
    EXPECT_EQ(request.RequestType, 0x90u);
    EXPECT_NE(request.Data, 0u);
    const std::u16string text = u"\\P\\a?\\Q\\b";
    EXPECT_EQ(request.DataLength, (text.size() + 1) * 2);
    EXPECT_EQ(ReadFsdRequestPath(request, io.Buffer.data() + FSD_REQUEST_SIZE, FSD_DATA_AREA_SIZE),
              text);
    EXPECT_EQ(op.wait_for(0s), std::future_status::timeout);

    FsdRequest wrong = request;
    wrong.RequestId += 1;
    EXPECT_FALSE(Complete(wrong, STATUS_SUCCESS));
    EXPECT_TRUE(Complete(request, STATUS_ACCESS_DENIED));
    const HandUpResult r = op.get();
    EXPECT_EQ(r.Outcome, Kind::Answered);
    EXPECT_EQ(r.Status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(r.Errno(), EACCES);
}

// An answer and the GET of the next request leave together: the answer is
// acknowledged (saying when the daemon gave up on the request meanwhile),
// the operation settles, and the next one comes in on the GET sent with it.
TEST_F(FsdBrokerTest, AnAnswerAndTheNextGetGoTogether) {
    auto late = std::make_shared<std::atomic<int>>(0);
    std::uint64_t firstToken = 0;
    auto first = HandUpAsync(
        Op(FsdRequestType::Delete, "/P/a"), [late] { ++*late; }, &firstToken);
    FsdIo io;
    FsdRequest request;
    std::u16string path;
    ASSERT_TRUE(Get(io, request, path));
    auto second = HandUpAsync(Op(FsdRequestType::Delete, "/P/b"));
    for (const bool givenUp : {false, true}) {
        SCOPED_TRACE(givenUp ? "given up" : "waited for");
        if (givenUp) {
            broker_.Cancel(firstToken);
            EXPECT_EQ(first.get().Errno(), EINTR);
        }
        FsdIo done, next;
        BOOL nextPosted = FALSE;
        ASSERT_TRUE(device_->CompleteAndGetRequest(done, MakeFsdReply(request, STATUS_SUCCESS),
                                                   next, &nextPosted));
        ASSERT_TRUE(nextPosted);
        while (device_->WaitIo(done, 50) == STATUS_PENDING) {
        }
        ASSERT_EQ(done.Internal, STATUS_SUCCESS);
        for (int i = 0; i < 400 && device_->WaitIo(next, 50) == STATUS_PENDING; ++i) {
        }
        ASSERT_EQ(next.Internal, STATUS_SUCCESS);
        std::memcpy(&request, next.Buffer.data(), sizeof request);
        path =
            ReadFsdRequestPath(request, next.Buffer.data() + FSD_REQUEST_SIZE, FSD_DATA_AREA_SIZE);
        if (!givenUp) {
            EXPECT_EQ(done.Win32Error, 0u);
            EXPECT_EQ(first.get().Outcome, Kind::Answered);
            EXPECT_EQ(path, u"\\P\\b");
            // The next one is given up on while it is served.
            first = HandUpAsync(
                Op(FsdRequestType::Delete, "/P/c"), [late] { ++*late; }, &firstToken);
            ASSERT_TRUE(Complete(request, STATUS_SUCCESS));
            EXPECT_EQ(second.get().Outcome, Kind::Answered);
            ASSERT_TRUE(Get(io, request, path));
            EXPECT_EQ(path, u"\\P\\c");
            second = HandUpAsync(Op(FsdRequestType::Delete, "/P/d"));
        } else {
            // The phone did it after all: the drive follows.
            EXPECT_EQ(done.Win32Error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
            EXPECT_EQ(*late, 1);
            EXPECT_EQ(path, u"\\P\\d");
            ASSERT_TRUE(Complete(request, STATUS_SUCCESS));
            EXPECT_EQ(second.get().Outcome, Kind::Answered);
        }
    }
}

// An answered operation is finished by the thread that reads the service's
// answers, unless its continuation may wait: that one goes to the executor,
// and the service's next answers are read and finished meanwhile.
TEST_F(FsdBrokerTest, AContinuationThatMayWaitHoldsUpNoOtherAnswer) {
    std::mutex threadsMutex;
    std::vector<std::thread> workers;
    broker_.SetExecutor([&](std::function<void()> work) {
        std::lock_guard<std::mutex> lock(threadsMutex);
        workers.emplace_back(std::move(work));
    });
    std::promise<void> secondDone;
    auto secondSeen = secondDone.get_future();
    std::promise<bool> firstSawSecond;
    auto firstResult = firstSawSecond.get_future();

    HandUpOperation waiting = Op(FsdRequestType::FolderQuery, "/P/a");
    waiting.MayWait = true;
    broker_.HandUp(waiting, 0, [&](HandUpResult) {
        // Bounded: a continuation run on the answering thread would wait
        // here in vain.
        firstSawSecond.set_value(secondSeen.wait_for(10s) == std::future_status::ready);
    });
    FsdIo io;
    FsdRequest request;
    std::u16string path;
    ASSERT_TRUE(Get(io, request, path));
    EXPECT_TRUE(Complete(request, STATUS_SUCCESS));

    broker_.HandUp(Op(FsdRequestType::Delete, "/P/b"), 0, [&](HandUpResult r) {
        EXPECT_EQ(r.Outcome, Kind::Answered);
        secondDone.set_value();
    });
    ASSERT_TRUE(Get(io, request, path));
    EXPECT_EQ(path, u"\\P\\b");
    EXPECT_TRUE(Complete(request, STATUS_SUCCESS));
    EXPECT_TRUE(firstResult.get());

    broker_.SetExecutor(nullptr);
    std::lock_guard<std::mutex> lock(threadsMutex);
    for (auto& t : workers) {
        t.join();
    }
}

TEST_F(FsdBrokerTest, AGetWithoutAnAnswerFailsTheHandedOperation) {
    FsdIo io;
    FsdRequest request;
    std::u16string path;
    auto first = HandUpAsync(Op(FsdRequestType::Delete, "/P/a"));
    ASSERT_TRUE(Get(io, request, path));
    auto second = HandUpAsync(Op(FsdRequestType::Delete, "/P/b"));
    ASSERT_TRUE(Get(io, request, path)); // the first was never answered
    EXPECT_EQ(first.get().Status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(path, u"\\P\\b");
    EXPECT_TRUE(Complete(request, STATUS_SUCCESS));
    EXPECT_EQ(second.get().Outcome, Kind::Answered);
}

// A STOP drops the roots; what waits under one the service registers again
// right after (a phone was removed, the others stay) goes up, what waits
// under one that does not come back runs locally after a moment.
TEST_F(FsdBrokerTest, AfterAStopOperationsWaitForTheirRootToComeBack) {
    ASSERT_TRUE(Root(*device_, u"\\Q", 2));
    FsdIo io;
    FsdRequest request;
    std::u16string path;
    auto handed = HandUpAsync(Op(FsdRequestType::Delete, "/P/a"));
    ASSERT_TRUE(Get(io, request, path));
    auto stays = HandUpAsync(Op(FsdRequestType::Delete, "/P/b"));
    auto gone = HandUpAsync(Op(FsdRequestType::Delete, "/Q/c"));
    ASSERT_TRUE(device_->Control(IOCTL_FSD_STOP, nullptr, 0, 0));
    EXPECT_FALSE(broker_.IsStarted());
    EXPECT_TRUE(broker_.Roots().empty());
    // Meanwhile new ones under either root wait as well.
    auto later = HandUpAsync(Op(FsdRequestType::Delete, "/P/d"));
    ASSERT_TRUE(device_->Control(IOCTL_FSD_START, nullptr, 0, 0));
    ASSERT_TRUE(Root(*device_, u"\\P", 2));
    EXPECT_EQ(stays.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(gone.wait_for(0s), std::future_status::timeout);
    // The one handed up before the STOP is still answered.
    ASSERT_TRUE(Complete(request, STATUS_SUCCESS));
    EXPECT_EQ(handed.get().Outcome, Kind::Answered);
    ASSERT_TRUE(Get(io, request, path));
    EXPECT_EQ(path, u"\\P\\b");
    ASSERT_TRUE(Complete(request, STATUS_SUCCESS));
    EXPECT_EQ(stays.get().Outcome, Kind::Answered);
    ASSERT_TRUE(Get(io, request, path));
    EXPECT_EQ(path, u"\\P\\d");
    // Q does not come back: its operation runs locally after the grace.
    Advance(FsdBroker::ROOT_GRACE - 1ms);
    broker_.CheckSilence();
    EXPECT_EQ(gone.wait_for(0s), std::future_status::timeout);
    Advance(2ms);
    broker_.CheckSilence();
    EXPECT_EQ(gone.get().Outcome, Kind::Local);
    EXPECT_EQ(Outcome(Op(FsdRequestType::Delete, "/Q/e")), Kind::Local);
    // The service goes away holding the delete of d: whether the phone
    // deleted it is unknown, so the call fails (done on the drive alone it
    // would be undone by the next listing). What still waits runs locally.
    auto waiting = HandUpAsync(Op(FsdRequestType::Delete, "/P/f"));
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
    device_->CancelIo();
    const HandUpResult held = later.get();
    EXPECT_EQ(held.Outcome, Kind::Answered);
    EXPECT_EQ(held.Errno(), EIO);
    EXPECT_EQ(waiting.get().Outcome, Kind::Local);
}

TEST_F(FsdBrokerTest, OutsideARootOrFromTheServiceNothingIsHandedUp) {
    FsdIo io;
    io.Buffer.assign(FSD_REQUEST_BUFFER_SIZE, 0);
    ASSERT_TRUE(device_->GetRequest(io));
    EXPECT_EQ(Outcome(Op(FsdRequestType::Delete, "/Q/a")), Kind::Local);
    EXPECT_EQ(Outcome(Op(FsdRequestType::Delete, "/PP/a")), Kind::Local);
    EXPECT_EQ(Outcome(Op(FsdRequestType::FolderQuery, "/")), Kind::Local);
    // The service's own process is never handed up, and is told apart from
    // operations no service takes.
    const HandUpResult own = broker_.HandUpAndWait(Op(FsdRequestType::Delete, "/P/a"), ::getpid());
    EXPECT_EQ(own.Outcome, Kind::Local);
    EXPECT_TRUE(own.OwnService);
    EXPECT_FALSE(broker_.HandUpAndWait(Op(FsdRequestType::Delete, "/Q/a"), 0).OwnService);
    EXPECT_EQ(device_->WaitIo(io, 0), STATUS_PENDING);
}

// A notice goes up whatever root it names, ahead of waiting operations,
// and nothing waits for its answer.
TEST_F(FsdBrokerTest, NoticesGoUpAheadOfOperationsWhateverTheirRoot) {
    auto op = HandUpAsync(Op(FsdRequestType::Delete, "/P/x"));
    HandUpOperation notice = Op(FsdRequestType::OfflineRefused, "/Q/a");
    notice.IsDirectory = true;
    broker_.Notify(notice);
    FsdIo io;
    FsdRequest request;
    std::u16string path;
    ASSERT_TRUE(Get(io, request, path));
    EXPECT_EQ(request.RequestType, 0x78u);
    EXPECT_EQ(request.IsDirectory, 1u);
    EXPECT_EQ(path, u"\\Q\\a");
    EXPECT_TRUE(Complete(request, STATUS_SUCCESS));
    ASSERT_TRUE(Get(io, request, path));
    EXPECT_EQ(path, u"\\P\\x");
    EXPECT_TRUE(Complete(request, STATUS_SUCCESS));
    EXPECT_EQ(op.get().Outcome, Kind::Answered);
}

// While the service copies content it pauses the driver; what the user does
// meanwhile waits and is handed up after START, never done only locally.
TEST_F(FsdBrokerTest, WhilePausedOperationsWaitAndGoUpAfterStart) {
    ASSERT_TRUE(device_->Control(IOCTL_FSD_PAUSE, nullptr, 0, 0));
    auto first = HandUpAsync(Op(FsdRequestType::Delete, "/P/a"));
    auto second = HandUpAsync(Op(FsdRequestType::CreateOrOpen, "/P/b"));
    FsdIo io;
    io.Buffer.assign(FSD_REQUEST_BUFFER_SIZE, 0);
    ASSERT_TRUE(device_->GetRequest(io));
    EXPECT_EQ(device_->WaitIo(io, 100), STATUS_PENDING);
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(broker_.WaitingCount(), 2u);
    ASSERT_TRUE(device_->Control(IOCTL_FSD_START, nullptr, 0, 0));
    for (int i = 0; i < 400 && device_->WaitIo(io, 50) == STATUS_PENDING; ++i) {
    }
    FsdRequest request;
    std::memcpy(&request, io.Buffer.data(), sizeof request);
    EXPECT_EQ(request.RequestType, 0x70u);
    ASSERT_TRUE(Complete(request, STATUS_SUCCESS));
    EXPECT_EQ(first.get().Outcome, Kind::Answered);
    std::u16string path;
    ASSERT_TRUE(Get(io, request, path));
    EXPECT_EQ(path, u"\\P\\b");
    ASSERT_TRUE(Complete(request, STATUS_SUCCESS));
    EXPECT_EQ(second.get().Outcome, Kind::Answered);
}

// The bound measures the service's silence: operations wait as long as it
// shows life, fail once it was silent too long (and new ones at once),
// and wait again after its next sign of life.
TEST_F(FsdBrokerTest, ASilentServiceFailsWaitingOperationsAfterTheBound) {
    broker_.SetSilenceBound(30s);
    auto late = std::make_shared<std::atomic<int>>(0);
    FsdIo io;
    FsdRequest request;
    std::u16string path;
    auto handed = HandUpAsync(Op(FsdRequestType::Delete, "/P/a"), [late] { ++*late; });
    ASSERT_TRUE(Get(io, request, path));
    auto queued = HandUpAsync(Op(FsdRequestType::Delete, "/P/b"));
    // Busy but alive: heartbeats keep both waiting.
    for (int i = 0; i < 10; ++i) {
        Advance(20s);
        ASSERT_TRUE(device_->Control(IOCTL_FSD_HEARTBEAT, nullptr, 0, 0));
        broker_.CheckSilence();
    }
    EXPECT_EQ(handed.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(queued.wait_for(0s), std::future_status::timeout);
    Advance(29s);
    broker_.CheckSilence();
    EXPECT_EQ(handed.wait_for(0s), std::future_status::timeout);
    Advance(2s);
    broker_.CheckSilence();
    EXPECT_EQ(handed.get().Errno(), ETIMEDOUT);
    EXPECT_EQ(queued.get().Errno(), ETIMEDOUT);
    EXPECT_EQ(Outcome(Op(FsdRequestType::Delete, "/P/c")), Kind::TimedOut);
    // The service hears which request it was handed has failed for its
    // caller (the one that only waited never reached it).
    EXPECT_TRUE(ToldGaveUp(request.RequestId));
    // It answers at last, as it had begun the delete: the phone deleted it,
    // the drive follows, and the acknowledgement says the caller was told
    // otherwise.
    DWORD ack = 0;
    ASSERT_TRUE(Complete(request, STATUS_SUCCESS, &ack));
    EXPECT_EQ(ack, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(*late, 1);
    auto again = HandUpAsync(Op(FsdRequestType::Delete, "/P/d"));
    ASSERT_TRUE(Get(io, request, path));
    EXPECT_EQ(path, u"\\P\\d");
    ASSERT_TRUE(Complete(request, STATUS_SUCCESS, &ack));
    EXPECT_EQ(ack, 0u);
    EXPECT_EQ(again.get().Outcome, Kind::Answered);
    EXPECT_FALSE(device_->GaveUp(request.RequestId));
}

TEST_F(FsdBrokerTest, AnInterruptEndsTheWaitingCall) {
    auto late = std::make_shared<std::atomic<int>>(0);
    FsdIo io;
    FsdRequest request;
    std::u16string path;
    std::uint64_t handedToken = 0, queuedToken = 0;
    auto handed = HandUpAsync(
        Op(FsdRequestType::Delete, "/P/a"), [late] { ++*late; }, &handedToken);
    ASSERT_TRUE(Get(io, request, path));
    auto queued = HandUpAsync(Op(FsdRequestType::Delete, "/P/b"), {}, &queuedToken);
    ASSERT_NE(queuedToken, 0u);
    broker_.Cancel(queuedToken);
    EXPECT_EQ(queued.get().Errno(), EINTR);
    broker_.Cancel(handedToken);
    EXPECT_EQ(handed.get().Errno(), EINTR);
    broker_.Cancel(handedToken); // settled: nothing more
    EXPECT_TRUE(ToldGaveUp(request.RequestId));
    // The refused answer of the interrupted one changes nothing; the queued
    // one never reaches the service.
    ASSERT_TRUE(Complete(request, STATUS_ACCESS_DENIED));
    EXPECT_EQ(*late, 0);
    auto next = HandUpAsync(Op(FsdRequestType::Delete, "/P/c"));
    ASSERT_TRUE(Get(io, request, path));
    EXPECT_EQ(path, u"\\P\\c");
    ASSERT_TRUE(Complete(request, STATUS_SUCCESS));
    EXPECT_EQ(next.get().Outcome, Kind::Answered);
}

TEST_F(FsdBrokerTest, RootAndEncodingMessagesAreChecked) {
    struct {
        std::u16string text;
        BOOL ok;
    } roots[] = {{u"\\My Phone", TRUE},
                 {u"\\", FALSE},
                 {u"P", FALSE},
                 {u"\\a\\b", FALSE},
                 {u"\\a?b", FALSE},
                 {u"\\..", FALSE},
                 {std::u16string(1, u'\\') + std::u16string(1, char16_t(0xD800)), FALSE},
                 {u"\\" + std::u16string(258, u'x'), TRUE}};
    for (const auto& r : roots) {
        EXPECT_EQ(Root(*device_, r.text, static_cast<DWORD>(r.text.size())), r.ok)
            << Utf16ToUtf8Lossy(r.text);
    }
    EXPECT_EQ(broker_.Roots().count("My Phone"), 1u);

    char name[32] = "utf8";
    EXPECT_TRUE(device_->Control(IOCTL_FSD_SET_ENCODING, name, sizeof name, 4));
    EXPECT_EQ(broker_.Encoding(), "utf8");
    std::string tooLong(40, 'a');
    EXPECT_FALSE(device_->Control(IOCTL_FSD_SET_ENCODING, tooLong.data(), tooLong.size(), 40));
    EXPECT_FALSE(device_->Control(0x12345678, nullptr, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
}

TEST(FsdBroker, WithoutAServiceTheDriveWorksOffline) {
    FsdBroker broker;
    FsdPeer control{100, 1};
    broker.OnMessage(control, {IOCTL_FSD_START, 0, {}});
    std::vector<std::uint8_t> root = {'\\', 0, 'P', 0, 0, 0};
    ASSERT_EQ(broker.OnMessage(control, {IOCTL_FSD_ADD_ROOT_FOLDER, 2, root})->Ok, 1u);
    EXPECT_EQ(broker.HandUpAndWait(Op(FsdRequestType::Delete, "/P/a"), 0).Outcome,
              HandUpResult::Kind::Local);
}

// Without a service notices wait for the next one, the newest kept.
TEST(FsdBroker, NoticesWaitForAServiceWithinABound) {
    FsdBroker broker;
    for (std::size_t i = 0; i < FsdBroker::MAX_NOTICES + 6; ++i) {
        broker.Notify(Op(FsdRequestType::OfflineRefused, "/P/" + std::to_string(i)));
    }
    EXPECT_EQ(broker.NoticeCount(), FsdBroker::MAX_NOTICES);
    std::vector<std::vector<std::uint8_t>> sent;
    broker.SetSender([&sent](std::uint64_t, std::vector<std::uint8_t> packet) {
        sent.push_back(std::move(packet));
        return true;
    });
    const FsdPeer service{7, 1};
    broker.OnMessage(service, {IOCTL_FSD_START, 0, {}});
    const auto first = broker.OnMessage(service, {IOCTL_FSD_GET_REQUEST, 0, {}});
    EXPECT_FALSE(first.has_value()); // the answer went by the sender
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(broker.NoticeCount(), FsdBroker::MAX_NOTICES - 1);
    broker.Shutdown();
}

TEST(FsdClient, ProbeAndTimeOuts) {
    const std::string dir = TempDir();
    const std::string path = dir + "/silent";
    EXPECT_FALSE(FsdProbe(dir + "/nobody"));
    EXPECT_FALSE(FsdSocketDevice::Open(dir + "/nobody"));

    // A peer that accepts but never answers is no driver.
    int listener = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    EXPECT_FALSE(FsdSendOnce(path, IOCTL_FSD_PROBE, nullptr, 0, 0, 100));
    auto device = FsdSocketDevice::Open(path, 100);
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->Control(IOCTL_FSD_START, nullptr, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    ::close(listener);
    std::filesystem::remove_all(dir);
}

// A daemon that stopped accepting fills its queue of new connections; a
// client then waits for room only within its bound, and gets in as soon as
// the daemon takes one again.
TEST(FsdClient, ConnectToAFullQueueIsBounded) {
    const std::string dir = TempDir();
    const std::string path = dir + "/full";
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> queued;
    for (int i = 0; i < 16; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ASSERT_EQ(errno, EAGAIN);
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }
    ASSERT_FALSE(queued.empty());

    // Each call in its own thread: a connect that blocked would be ended by
    // closing the listener, so the test itself never hangs.
    auto bounded = [](auto call) {
        auto done = std::async(std::launch::async, call);
        const bool inTime = done.wait_for(30s) == std::future_status::ready;
        return std::make_pair(inTime, std::move(done));
    };
    auto [connectInTime, connect] = bounded([&] {
        const int fd = FsdConnect(path, 100);
        const int e = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        return fd >= 0 ? 0 : e;
    });
    auto [probeInTime, probe] =
        bounded([&] { return FsdSendOnce(path, IOCTL_FSD_PROBE, nullptr, 0, 0, 100); });
    auto [openInTime, open] = bounded([&] { return FsdSocketDevice::Open(path, 100) != nullptr; });
    if (!connectInTime || !probeInTime || !openInTime) {
        // Make room for whatever still waits, so that it can end.
        for (int i = 0; i < 64; ++i) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    EXPECT_TRUE(connectInTime && probeInTime && openInTime) << "a connect waited unbounded";
    EXPECT_EQ(connect.get(), ETIMEDOUT);
    EXPECT_FALSE(probe.get());
    EXPECT_FALSE(open.get());

    // Room made while a client waits: it gets in within its bound.
    std::thread accept([&] {
        std::this_thread::sleep_for(50ms);
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd >= 0) {
            ::close(fd);
        }
    });
    auto later = bounded([&] {
        const int fd = FsdConnect(path, 20000);
        if (fd >= 0) {
            ::close(fd);
        }
        return fd >= 0;
    });
    accept.join();
    EXPECT_TRUE(later.first);
    EXPECT_TRUE(later.second.get());

    for (int fd : queued) {
        ::close(fd);
    }
    ::close(listener);
    std::filesystem::remove_all(dir);
}

// A volume is mounted only on an empty folder: a file or a folder with
// something in it is refused before anything is mounted.
TEST(FsdVolume, OnlyAnEmptyFolderIsAMountPoint) {
    const std::string dir = TempDir();
    const std::string backing = dir + "/backing";
    std::filesystem::create_directories(backing);
    std::filesystem::create_directories(dir + "/full/inside");
    { std::ofstream(dir + "/file") << "x"; }
    FsdBroker broker;
    FsdVolume volume(broker);
    auto payload = [&](const std::string& mount) {
        std::vector<std::uint8_t> p(backing.begin(), backing.end());
        p.push_back(0);
        p.insert(p.end(), mount.begin(), mount.end());
        p.push_back(0);
        return p;
    };
    EXPECT_EQ(volume.OnMountVolume(payload(dir + "/file")), ERROR_DIRECTORY);
    EXPECT_EQ(volume.OnMountVolume(payload(dir + "/full")), ERROR_DIR_NOT_EMPTY);
    EXPECT_EQ(volume.OnMountVolume(payload(dir + "/missing")), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(volume.Active());
    EXPECT_EQ(CheckMountPoint(dir + "/full/inside"), ERROR_SUCCESS);
    std::filesystem::remove_all(dir);
}
