// No user process waits for ever because of the service: a silent service
// fails waiting operations after the bound, a signal ends a waiting call,
// operations outside the roots never wait behind handed-up ones, and a
// misbehaving control client cannot stall the daemon. Needs /dev/fuse.
#include "platform/fsd/FsdControlCodes.h"
#include "platform/fsd/FsdHandUpOpensMark.h"
#include "platform/fsd/FsdSocket.h"
#include "platform/fsd/FsdSocketDevice.h"
#include "platform/fsd/FsdWire.h"
#include "platform/fsd/testing/FsdDaemonFixture.h"
#include "platform/fsd/testing/FsdTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kestrune;
using namespace kestrune::fsd::testing;
using namespace std::chrono_literals;

namespace {

// The daemon's bound on the service's silence, short for the tests.
constexpr auto BOUND = 1500ms;

class FsdBoundsTest : public FsdDaemonFixture {
protected:
    FsdBoundsTest() : FsdDaemonFixture({"--silence-ms", std::to_string(BOUND.count())}) {}

    // A file of a root, marked as one whose opens the service wants: its
    // open waits for the service, whatever the service's listing says.
    void Put(const std::string& rel, const std::string& content) {
        std::ofstream(B(rel), std::ios::binary) << content;
        if (rel.rfind("/P/", 0) == 0) {
            ::setxattr(B(rel).c_str(), fsd::FSD_HAND_UP_OPENS_XATTR_NAME, "1", 1, 0);
        }
    }
};

// One packet of a control code on a raw connection.
std::vector<std::uint8_t> Probe() {
    return EncodeFsdClientMessage({IOCTL_FSD_PROBE, 0, {}});
}

// Whether fd answers a PROBE within a second.
bool Answers(int fd) {
    if (!FsdSendPacket(fd, Probe())) {
        return false;
    }
    std::vector<std::uint8_t> packet;
    FsdDaemonMessage m;
    return FsdReceivePacket(fd, packet, 1000) == FsdReceiveResult::Received &&
           DecodeFsdDaemonMessage(packet.data(), packet.size(), m) && m.Ok == 1;
}

} // namespace

TEST_F(FsdBoundsTest, ASilentServiceFailsWaitingOperationsAfterTheBound) {
    Put("/P/f", "content");
    service_->Hold(true); // takes the open and never answers, nor shows life
    const std::string err = dir_ + "/err.txt";
    ShellJob reader("cat " + M("/P/f") + " 2>" + err);
    ASSERT_TRUE(service_->WaitForRequests(1));
    // Waiting, then failing once the service was silent for the bound.
    EXPECT_NE(reader.Wait(20s), 0);
    EXPECT_NE(ReadFile(err).find("timed out"), std::string::npos) << ReadFile(err);
    // While it stays silent, new operations for it fail without waiting.
    ShellJob second("mkdir " + M("/P/new") + " 2>/dev/null");
    EXPECT_NE(second.Wait(BOUND / 2 + 20s), 0);
    // Outside the roots nothing waited, nothing failed.
    EXPECT_EQ(RunShell("mkdir " + M("/Q") + " && ls " + M("/") + " >/dev/null"), 0);
    // The service answers at last and shows life: all is as before. The late
    // answer travels on its own, so a heartbeat the daemon has taken before
    // the call returns is what makes the next operation wait again.
    service_->Hold(false);
    ASSERT_TRUE(service_->Device().Control(IOCTL_FSD_HEARTBEAT, nullptr, 0, 0));
    EXPECT_EQ(RunShell("cat " + M("/P/f") + " >/dev/null"), 0);
}

TEST_F(FsdBoundsTest, AServiceThatShowsLifeKeepsOperationsWaiting) {
    Put("/P/f", "content");
    service_->Heartbeat(true);
    service_->Hold(true);
    ShellJob reader("cat " + M("/P/f") + " > " + dir_ + "/out.txt");
    ASSERT_TRUE(service_->WaitForRequests(1));
    std::this_thread::sleep_for(BOUND * 2);
    EXPECT_TRUE(reader.Running()); // busy, not silent
    service_->Hold(false);
    EXPECT_EQ(reader.Wait(), 0);
    EXPECT_EQ(ReadFile(dir_ + "/out.txt"), "content");
    service_->Heartbeat(false);
}

// A signal to a process waiting for the service ends its call, also SIGKILL:
// it never stays in uninterruptible sleep until the service answers.
TEST_F(FsdBoundsTest, ASignalEndsACallThatWaitsForTheService) {
    Put("/P/f", "content");
    service_->Heartbeat(true); // alive: the bound does not end the wait
    service_->Hold(true);
    for (int signal : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal);
        const std::size_t before = service_->Take().size();
        (void)before;
        ShellJob reader("exec cat " + M("/P/f"));
        ShellJob queued("exec cat " + M("/P/f")); // behind it, not yet with the service
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(reader.Running());
        ASSERT_TRUE(queued.Running());
        ::kill(reader.Pid(), signal);
        ::kill(queued.Pid(), signal);
        EXPECT_NE(reader.Wait(10s), -1);
        EXPECT_NE(queued.Wait(10s), -1);
    }
    service_->Hold(false);
    service_->Heartbeat(false);
    EXPECT_EQ(RunShell("cat " + M("/P/f") + " >/dev/null"), 0);
}

TEST_F(FsdBoundsTest, OperationsOutsideTheRootsNeverWaitBehindHandedUpOnes) {
    constexpr int waiting = 150;
    for (int i = 0; i < waiting; ++i) {
        Put("/P/f" + std::to_string(i), "x");
    }
    ASSERT_EQ(::mkdir(B("/Q").c_str(), 0755), 0);
    Put("/Q/q", "outside");
    service_->Heartbeat(true);
    service_->Hold(true);
    std::vector<std::unique_ptr<ShellJob>> readers;
    for (int i = 0; i < waiting; ++i) {
        readers.push_back(
            std::make_unique<ShellJob>("cat " + M("/P/f" + std::to_string(i)) + " >/dev/null"));
    }
    ASSERT_TRUE(service_->WaitForRequests(1));
    std::this_thread::sleep_for(300ms);
    for (const std::string& command :
         {"stat " + M("/") + " >/dev/null", "ls " + M("/Q") + " >/dev/null",
          "cat " + M("/Q/q") + " >/dev/null", "mkdir " + M("/Q/new")}) {
        EXPECT_EQ(RunShell(command, 10s), 0) << command;
    }
    service_->Hold(false);
    for (auto& r : readers) {
        EXPECT_EQ(r->Wait(), 0);
    }
    EXPECT_TRUE(service_->WaitForRequests(waiting));
    service_->Heartbeat(false);
}

TEST_F(FsdBoundsTest, AControlClientThatDoesNotReadIsDroppedAndOthersAreServed) {
    const int hostile = FsdConnect(socket_);
    ASSERT_GE(hostile, 0);
    ASSERT_EQ(::fcntl(hostile, F_SETFL, O_NONBLOCK), 0);
    // Asks and asks, never reads: the daemon drops it rather than block.
    const std::vector<std::uint8_t> probe = Probe();
    bool dropped = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!dropped && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::send(hostile, probe.data(), probe.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) {
            std::this_thread::sleep_for(1ms);
        } else if (n < 0) {
            dropped = true; // EPIPE, ECONNRESET
        }
    }
    EXPECT_TRUE(dropped);
    ::close(hostile);
    EXPECT_TRUE(FsdProbe(socket_));
    EXPECT_EQ(RunShell("mkdir " + M("/P/d")), 0);
    ASSERT_TRUE(service_->WaitForRequests(1));
    EXPECT_EQ(service_->Take().back().Type, 0x50u);
}

TEST_F(FsdBoundsTest, ConnectionsPastTheLimitAreRefusedAndTheMountKeepsWorking) {
    std::vector<int> fds;
    int answered = 0;
    for (int i = 0; i < 48; ++i) {
        const int fd = FsdConnect(socket_);
        if (fd < 0) {
            continue;
        }
        fds.push_back(fd);
        answered += Answers(fd) ? 1 : 0;
    }
    // The service holds two connections; the rest of the 32 are served (a
    // connection idle for a second may have made room for a later one).
    EXPECT_GE(answered, 20);
    int held = 0;
    for (int fd : fds)
        held += Answers(fd) ? 1 : 0;
    EXPECT_LE(held, 30);
    EXPECT_EQ(RunShell("mkdir " + M("/P/d") + " && ls " + M("/P") + " >/dev/null"), 0);
    for (int fd : fds) {
        ::close(fd);
    }
    fds.clear();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!FsdProbe(socket_) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(FsdProbe(socket_));
}

// Clients that connect and then sit idle (another program holding every
// place) cannot lock the service out: a new connection takes the place of
// one idle for a while, so kestrune starts and registers its roots, and
// the service's own waiting request channel is never the one to go.
TEST_F(FsdBoundsTest, IdleClientsCannotLockTheServiceOut) {
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        const int fd = FsdConnect(socket_);
        if (fd >= 0)
            idle.push_back(fd);
    }
    std::this_thread::sleep_for(1500ms);
    auto kestrune = FsdSocketDevice::Open(socket_);
    ASSERT_NE(kestrune, nullptr);
    EXPECT_TRUE(kestrune->Control(IOCTL_FSD_START, nullptr, 0, 0));
    std::vector<char16_t> root(FSD_ROOT_FOLDER_BUFFER_CHARS, 0);
    root[0] = u'\\';
    root[1] = u'Q';
    EXPECT_TRUE(kestrune->Control(IOCTL_FSD_ADD_ROOT_FOLDER, root.data(),
                                  root.size() * sizeof(char16_t), 2));
    EXPECT_TRUE(FsdProbe(socket_));
    // The service that was there first still gets its operations.
    EXPECT_EQ(RunShell("mkdir " + M("/P/d")), 0);
    ASSERT_TRUE(service_->WaitForRequests(1));
    EXPECT_EQ(service_->Take().back().Type, 0x50u);
    // Never more peers than the bound.
    int held = 0;
    for (int fd : idle)
        held += Answers(fd) ? 1 : 0;
    EXPECT_LE(held, 30);
    for (int fd : idle)
        ::close(fd);
    kestrune->Close();
}
