// Mounts kestrunefsd on a temporary backing folder and drives it from a test
// service over the real control socket. Needs /dev/fuse and mount rights.
#include "platform/fsd/FsdHandUpOpensMark.h"
#include "platform/fsd/FsdOfflineMarks.h"
#include "platform/fsd/FsdSocketDevice.h"
#include "platform/fsd/FsdWire.h"
#include "platform/fsd/testing/FsdDaemonFixture.h"
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/mounts/MountTable.h"
#include "platform/process/Spawn.h"
#include "platform/win/Utf.h"
#include "platform/win/Win32Error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::fsd::testing;
using namespace std::chrono_literals;

namespace {

using FsdDaemonTest = FsdDaemonFixture;

// renameat2 by another process than the service's (whose own operations
// are never handed up): 0 or the errno.
int RenameInAChild(const std::string& from, const std::string& to, unsigned int flags) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int r = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
        ::_exit(r == 0 ? 0 : errno);
    }
    int status = 0;
    if (child < 0) {
        return -1;
    }
    if (!process::WaitFor(child, 30s, &status)) {
        process::End(child, 1s);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST_F(FsdDaemonTest, FolderQueryIsHandedUpOnceAndTheListingWaitsForTheReply) {
    ASSERT_EQ(::mkdir(B("/P/sub").c_str(), 0755), 0);
    service_->Hold(true);
    ShellJob ls("ls '" + M("/P/sub") + "' >/dev/null");
    ASSERT_TRUE(service_->WaitForRequests(1));
    EXPECT_TRUE(ls.Running()); // held until the service answers
    service_->Hold(false);
    EXPECT_EQ(ls.Wait(), 0);
    auto seen = service_->Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Type, 0x40u);
    EXPECT_EQ(seen[0].Path, u"\\P\\sub");
}

// A path typed into folders nobody opened: each folder on the way that
// misses a name is listed by the service first, as an opendir has it, and
// the name looked up again. While the service says a listing stands, names
// missing there are answered alone; lookups at once wait for one query; a
// folder renamed or removed is asked about again.
TEST_F(FsdDaemonTest, AMissingNameHasTheServiceListItsFolderOncePerListing) {
    ASSERT_EQ(::mkdir(B("/P/Docs").c_str(), 0755), 0);
    service_->SetInspect([this](const Seen& s) {
        // The listing brings what the phone holds.
        if (s.Type == 0x40 && s.Path == u"\\P\\Docs") {
            ::mkdir(B("/P/Docs/Sub").c_str(), 0755);
        } else if (s.Type == 0x40 && s.Path == u"\\P\\Docs\\Sub") {
            std::ofstream(B("/P/Docs/Sub/n.txt")) << "n";
        }
        return std::string();
    });
    const auto queries = [this] {
        std::vector<std::string> paths;
        for (const Seen& s : service_->Take()) {
            if (s.Type == 0x40) {
                paths.push_back(Utf16ToUtf8Lossy(s.Path));
            }
        }
        return paths;
    };
    using Paths = std::vector<std::string>;
    ASSERT_EQ(RunShell("test \"$(cat " + M("/P/Docs/Sub/n.txt") + ")\" = n"), 0);
    EXPECT_EQ(queries(), (Paths{"\\P\\Docs", "\\P\\Docs\\Sub"}));
    EXPECT_EQ(RunShell("for i in $(seq 20); do ! test -e " + M("/P/Docs/Sub/no$i") +
                       " && ! test -e " + M("/P/Docs/no$i") + " && ! test -e " + M("/P/no$i") +
                       " || exit 1; done"),
              0);
    EXPECT_EQ(queries(), Paths{}) << "the listings stand (a minute)";

    // A listing that stands for a second.
    service_->SetListingStands(1s);
    ASSERT_EQ(::mkdir(B("/P/Short").c_str(), 0755), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunShell("! test -e " + M("/P/Short/a") + " && ! test -e " + M("/P/Short/b")), 0);
    if (std::chrono::steady_clock::now() - start < 900ms) {
        EXPECT_EQ(queries(), Paths{"\\P\\Short"});
    }
    std::this_thread::sleep_for(1100ms);
    queries();
    EXPECT_EQ(RunShell("! test -e " + M("/P/Short/c")), 0);
    EXPECT_EQ(queries(), Paths{"\\P\\Short"}) << "the listing ended";

    // Four lookups at once in a folder nobody listed: one query.
    service_->SetListingStands(1min);
    ASSERT_EQ(::mkdir(B("/P/Busy").c_str(), 0755), 0);
    service_->Hold(true);
    std::vector<std::unique_ptr<ShellJob>> jobs;
    for (int i = 0; i < 4; ++i) {
        jobs.push_back(std::make_unique<ShellJob>("test -e " + M("/P/Busy/x" + std::to_string(i))));
    }
    ASSERT_TRUE(service_->WaitForRequests(1));
    std::this_thread::sleep_for(300ms);
    for (auto& job : jobs) {
        EXPECT_TRUE(job->Running());
    }
    service_->Hold(false);
    for (auto& job : jobs) {
        EXPECT_EQ(job->Wait(), 1);
    }
    EXPECT_EQ(queries(), Paths{"\\P\\Busy"});

    // What was listed under a name that now holds another folder is not.
    ASSERT_EQ(RunShell("mv " + M("/P/Docs") + " " + M("/P/Old") + " && mkdir " + M("/P/Docs") +
                       " && ! test -e " + M("/P/Docs/z") + " && rmdir " + M("/P/Busy") +
                       " && mkdir " + M("/P/Busy") + " && ! test -e " + M("/P/Busy/z")),
              0);
    EXPECT_EQ(queries(), (Paths{"\\P\\Docs", "\\P\\Busy"}));
}

// A folder made through the mount, which the service made on the phone just
// now and answers as listed (empty): the names missing in it are answered
// at once, as in any folder whose listing stands; without that answer the
// first missing name has the folder listed.
TEST_F(FsdDaemonTest, ANewFolderTheServiceListedAtItsCreateIsNotQueried) {
    const auto queries = [this] {
        int n = 0;
        for (const Seen& s : service_->Take()) {
            n += s.Type == 0x40 ? 1 : 0;
        }
        return n;
    };
    service_->SetNewFolderListingStands(1min);
    ASSERT_EQ(RunShell("mkdir " + M("/P/New") + " && ! test -e " + M("/P/New/a") + " && mkdir " +
                       M("/P/New/Sub") + " && ! test -e " + M("/P/New/Sub/b") + " && echo c > " +
                       M("/P/New/Sub/c")),
              0);
    EXPECT_EQ(queries(), 0);
    EXPECT_EQ(ReadFile(B("/P/New/Sub/c")), "c\n");

    service_->SetNewFolderListingStands(0ms);
    ASSERT_EQ(RunShell("mkdir " + M("/P/Plain") + " && ! test -e " + M("/P/Plain/a")), 0);
    EXPECT_EQ(queries(), 1);
}

// A name the daemon answered missing on the strength of a listing is not
// kept missing beyond that listing: once it is due, the next lookup of the
// same name has the service list the folder again and finds what the phone
// made meanwhile, although the kernel had just been told "no such entry".
TEST_F(FsdDaemonTest, ANameAnsweredMissingIsLookedUpAgainOnceItsListingIsDue) {
    ASSERT_EQ(::mkdir(B("/P/Late").c_str(), 0755), 0);
    std::atomic<int> queries{0};
    service_->SetInspect([this, &queries](const Seen& s) {
        // The second listing brings what the phone made after the first.
        if (s.Type == 0x40 && s.Path == u"\\P\\Late" && ++queries == 2) {
            std::ofstream(B("/P/Late/a")) << "a";
        }
        return std::string();
    });
    service_->SetListingStands(300ms);
    ASSERT_EQ(RunShell("! test -e " + M("/P/Late/a")), 0);
    EXPECT_EQ(queries.load(), 1);
    std::this_thread::sleep_for(400ms); // the listing is due now
    EXPECT_EQ(RunShell("test \"$(cat " + M("/P/Late/a") + ")\" = a"), 0);
    EXPECT_EQ(queries.load(), 2);
}

TEST_F(FsdDaemonTest, FileOperationsAreHandedUpAsTheTableSays) {
    service_->SetInspect(
        [this](const Seen& s) { return s.Type == 0x80 ? ReadFile(B("/P/f")) : std::string(); });
    struct Step {
        std::string command;
        std::vector<Seen> expected;
    };
    const std::vector<Step> steps = {
        {"mkdir " + M("/P/d"), {{0x50, u"\\P\\d", 1, 0, ""}}},
        {": > " + M("/P/f"), {{0x50, u"\\P\\f", 0, 0, ""}}},
        // Opens of f are the daemon's own: the service's listing of P
        // vouches for it.
        {"cat " + M("/P/f"), {}},
        {"printf data > " + M("/P/f"), {{0x80, u"\\P\\f", 0, 0, "data"}}},
        // The name missing in d, which nobody listed, has it listed first.
        {"mv " + M("/P/f") + " " + M("/P/d/g"),
         {{0x40, u"\\P\\d", 0, 0, ""}, {0x90, u"\\P\\f?\\P\\d\\g", 0, 0, ""}}},
        {"rm " + M("/P/d/g"), {{0x70, u"\\P\\d\\g", 0, 0, ""}}},
        {"rmdir " + M("/P/d"), {{0x70, u"\\P\\d", 0, 0, ""}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        ASSERT_EQ(RunShell(step.command), 0);
        auto seen = service_->Take();
        ASSERT_EQ(seen.size(), step.expected.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].Type, step.expected[i].Type);
            EXPECT_EQ(Utf16ToUtf8Lossy(seen[i].Path), Utf16ToUtf8Lossy(step.expected[i].Path));
            EXPECT_EQ(seen[i].IsDirectory, step.expected[i].IsDirectory);
            EXPECT_EQ(seen[i].OpenExisting, step.expected[i].OpenExisting);
            EXPECT_EQ(seen[i].Note, step.expected[i].Note);
        }
    }
    EXPECT_FALSE(Exists(B("/P/d")));
}

// While the service's listing of a folder stands, the folder's opendir and
// the open of an unmarked file in it need nothing from the service; a file
// it marked (content to fetch, or not to be served without it) still has
// its opens handed up, and so does everything once the listing is due.
TEST_F(FsdDaemonTest, OpensAStandingListingVouchesForAreAnsweredAlone) {
    ASSERT_EQ(::mkdir(B("/P/Docs").c_str(), 0755), 0);
    for (const char* name : {"/P/Docs/f", "/P/Docs/fetch", "/P/Docs/missing"}) {
        std::ofstream(B(name)) << "x";
    }
    ASSERT_EQ(::setxattr(B("/P/Docs/fetch").c_str(), fsd::FSD_HAND_UP_OPENS_XATTR_NAME, "1", 1, 0),
              0);
    ASSERT_EQ(::setxattr(B("/P/Docs/missing").c_str(), fsd::FSD_NO_OFFLINE_XATTR_NAME, "1", 1, 0),
              0);
    const auto handed = [this] {
        std::vector<std::string> seen;
        for (const Seen& s : service_->Take()) {
            seen.push_back(std::to_string(s.Type) + " " + Utf16ToUtf8Lossy(s.Path));
        }
        return seen;
    };
    using Seens = std::vector<std::string>;
    ASSERT_EQ(RunShell("ls " + M("/P/Docs") + " >/dev/null"), 0);
    EXPECT_EQ(handed(), Seens{"64 \\P\\Docs"});
    ASSERT_EQ(RunShell("cat " + M("/P/Docs/f") + " && ls " + M("/P/Docs") + " && echo y >> " +
                       M("/P/Docs/f") + " && cat " + M("/P/Docs/f") + " >/dev/null"),
              0);
    EXPECT_EQ(handed(), Seens{"128 \\P\\Docs\\f"}) << "only the written content";
    ASSERT_EQ(RunShell("cat " + M("/P/Docs/fetch") + " " + M("/P/Docs/missing") + " >/dev/null"),
              0);
    EXPECT_EQ(handed(), (Seens{"80 \\P\\Docs\\fetch", "80 \\P\\Docs\\missing"}));
    ASSERT_EQ(::removexattr(B("/P/Docs/fetch").c_str(), fsd::FSD_HAND_UP_OPENS_XATTR_NAME), 0);
    ASSERT_EQ(RunShell("cat " + M("/P/Docs/fetch") + " >/dev/null"), 0);
    EXPECT_EQ(handed(), Seens{}) << "fetched: the mark is gone";

    // A listing that stands for a second is due after it.
    service_->SetListingStands(1s);
    ASSERT_EQ(::mkdir(B("/P/Short").c_str(), 0755), 0);
    std::ofstream(B("/P/Short/g")) << "g";
    ASSERT_EQ(RunShell("ls " + M("/P/Short") + " >/dev/null"), 0);
    std::this_thread::sleep_for(1100ms);
    handed();
    ASSERT_EQ(
        RunShell("cat " + M("/P/Short/g") + " >/dev/null && ls " + M("/P/Short") + " >/dev/null"),
        0);
    EXPECT_EQ(handed(), (Seens{"80 \\P\\Short\\g", "64 \\P\\Short"}));
}

// While an operation waits for the service, the kernel holds locks on the
// mount; the service's own file work goes to the backing folder and must
// never wait for them.
TEST_F(FsdDaemonTest, WorkOnTheBackingFolderNeverWaitsForAPendingOperation) {
    ASSERT_EQ(RunShell("echo x > " + M("/P/f")), 0);
    service_->Take();
    service_->SetInspect([this](const Seen& s) {
        auto done = std::make_shared<std::promise<std::string>>();
        auto result = done->get_future();
        const std::string b = backing_;
        const DWORD type = s.Type;
        std::thread([done, b, type] {
            bool ok = ::setxattr((b + "/P").c_str(), "user.kestrune.sync", "\x03", 1, 0) == 0 &&
                      ::mkdir((b + "/P/made" + std::to_string(type)).c_str(), 0755) == 0 &&
                      std::filesystem::exists(b + "/P/f");
            if (type == 0x70) {
                ok =
                    ok && ::setxattr((b + "/P/f").c_str(), "user.kestrune.sync", "\x04", 1, 0) == 0;
            }
            done->set_value(ok ? "ok" : "failed");
        }).detach();
        return result.wait_for(10s) == std::future_status::ready ? result.get() : "hung";
    });
    ASSERT_EQ(RunShell(": > " + M("/P/new")), 0); // a pending create
    ASSERT_EQ(RunShell("rm " + M("/P/f")), 0);    // a pending unlink
    auto seen = service_->Take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Note, "ok");
    EXPECT_EQ(seen[1].Note, "ok");
}

TEST_F(FsdDaemonTest, AnErrorReplyFailsTheUsersOperationWithItsErrno) {
    struct Case {
        std::uint32_t status;
        int err;
    } cases[] = {{0xC0000022, EACCES},    {0xC0000017, ENOSPC}, {0xC0000033, EINVAL},
                 {0xC0000120, ECANCELED}, {0xC0000035, EEXIST}, {0xC00000D4, EXDEV},
                 {0xC0000101, ENOTEMPTY}, {0xC0000001, EIO}};
    std::atomic<NTSTATUS> answer{0};
    service_->SetAnswer([&](const Seen&) { return answer.load(); });
    for (const Case& c : cases) {
        answer = static_cast<NTSTATUS>(c.status);
        const std::string err = dir_ + "/err.txt";
        EXPECT_NE(RunShell("mkdir " + M("/P/x") + " 2>" + err), 0);
        EXPECT_NE(ReadFile(err).find(std::strerror(c.err)), std::string::npos) << ReadFile(err);
        EXPECT_FALSE(Exists(B("/P/x"))) << "nothing may be left on the backing folder";
        EXPECT_EQ(service_->Take().size(), 1u);
    }
}

// The phone has no exchange of two names, and a rename that must not
// replace is refused before the phone is asked to do anything: the phone
// would otherwise lose its target while the drive kept it. A name the phone
// refuses (its case twin exists) fails it too, and nothing moves.
TEST_F(FsdDaemonTest, RenameFlagsAreHonouredBeforeAnythingIsHandedUp) {
    ASSERT_EQ(RunShell("printf A > " + M("/P/a") + " && printf B > " + M("/P/b")), 0);
    service_->Take();
    std::atomic<NTSTATUS> answer{STATUS_SUCCESS};
    service_->SetAnswer([&](const Seen&) { return answer.load(); });
    struct Case {
        const char* to;
        unsigned int flags;
        NTSTATUS answer;
        int err; // 0: done
        std::size_t handedUp;
    } cases[] = {
        {"/P/b", RENAME_NOREPLACE, STATUS_SUCCESS, EEXIST, 0},
        {"/P/b", RENAME_EXCHANGE, STATUS_SUCCESS, EINVAL, 0},
        {"/P/B", RENAME_NOREPLACE, static_cast<NTSTATUS>(0xC0000035), EEXIST, 1},
        {"/P/c", RENAME_NOREPLACE, STATUS_SUCCESS, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.to) + " flags " + std::to_string(c.flags));
        answer = c.answer;
        EXPECT_EQ(RenameInAChild(M("/P/a"), M(c.to), c.flags), c.err);
        EXPECT_EQ(service_->Take().size(), c.handedUp);
        EXPECT_EQ(ReadFile(B("/P/b")), "B");
        if (c.err != 0) {
            EXPECT_EQ(ReadFile(B("/P/a")), "A");
            EXPECT_FALSE(Exists(B(c.to)) && std::string(c.to) != "/P/b");
        }
    }
    EXPECT_FALSE(Exists(B("/P/a")));
    EXPECT_EQ(ReadFile(B("/P/c")), "A");
}

// While the service copies content it pauses the driver: what the user does
// meanwhile waits and reaches the service after START.
TEST_F(FsdDaemonTest, WhilePausedOperationsWaitUntilStart) {
    ASSERT_TRUE(service_->Device().Control(IOCTL_FSD_PAUSE, nullptr, 0, 0));
    ShellJob mkdir("mkdir " + M("/P/p1"));
    ShellJob rm("rm -f " + M("/P/gone"));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(mkdir.Running());
    EXPECT_FALSE(Exists(B("/P/p1")));
    EXPECT_TRUE(service_->Take().empty());
    ASSERT_TRUE(service_->Device().Control(IOCTL_FSD_START, nullptr, 0, 0));
    EXPECT_EQ(mkdir.Wait(), 0);
    EXPECT_EQ(rm.Wait(), 0);
    EXPECT_TRUE(Exists(B("/P/p1")));
    auto seen = service_->Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Type, 0x50u);
}

// STOP, START and the roots still served (a phone removed): an operation
// made meanwhile waits for its root and goes up; under a root that does
// not come back it runs locally after a moment.
TEST_F(FsdDaemonTest, AfterAStopOperationsWaitForTheirRootToComeBack) {
    ASSERT_TRUE(SendRoot(service_->Device(), u"Q"));
    ASSERT_EQ(::mkdir(B("/Q").c_str(), 0755), 0);
    ASSERT_TRUE(service_->Device().Control(IOCTL_FSD_STOP, nullptr, 0, 0));
    ShellJob mkdir("mkdir " + M("/P/s1"));
    ShellJob gone("mkdir " + M("/Q/s2"));
    ASSERT_TRUE(service_->Device().Control(IOCTL_FSD_START, nullptr, 0, 0));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(mkdir.Running());
    ASSERT_TRUE(SendRoot(service_->Device(), u"P"));
    EXPECT_EQ(mkdir.Wait(), 0);
    EXPECT_EQ(gone.Wait(), 0);
    // The listing of P stood for the service before the STOP, not after.
    auto seen = service_->Take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Type, 0x40u);
    EXPECT_EQ(Utf16ToUtf8Lossy(seen[1].Path), "\\P\\s1");
    EXPECT_TRUE(Exists(B("/Q/s2")));
}

TEST_F(FsdDaemonTest, OperationsOutsideARootAndOfTheServiceItselfAreNotHandedUp) {
    ASSERT_EQ(RunShell("mkdir " + M("/Q") + " && echo x > " + M("/Q/a") + " && ls " + M("/") + " " +
                       M("/Q") + " >/dev/null && mv " + M("/Q/a") + " " + M("/Q/b")),
              0);
    // A root name matches exactly.
    ASSERT_EQ(RunShell("mkdir " + M("/p") + " " + M("/PP")), 0);
    // The service's own process works on the drive unseen.
    ASSERT_EQ(::mkdir(M("/P/own").c_str(), 0755), 0);
    EXPECT_TRUE(Exists(B("/P/own")));
    EXPECT_TRUE(service_->Take().empty());
}

TEST_F(FsdDaemonTest, NamesWithQuestionMarkOrBackslashAreRefused) {
    ASSERT_EQ(RunShell("echo x > " + M("/P/ok")), 0);
    service_->Take();
    const std::string err = dir_ + "/err.txt";
    for (const char* raw : {"a?b", "a\\\\b"}) {
        const std::string name = raw;
        SCOPED_TRACE(name);
        EXPECT_NE(RunShell("touch '" + M("/P/" + name) + "' 2>" + err), 0);
        EXPECT_NE(ReadFile(err).find(std::strerror(EINVAL)), std::string::npos);
        EXPECT_NE(RunShell("mkdir '" + M("/Q" + name) + "' 2>/dev/null"), 0);
        EXPECT_NE(RunShell("mv " + M("/P/ok") + " '" + M("/P/" + name) + "' 2>/dev/null"), 0);
    }
    EXPECT_NE(RunShell("ln -s ok " + M("/P/link") + " 2>/dev/null"), 0);
    EXPECT_NE(RunShell("ln " + M("/P/ok") + " " + M("/P/hard") + " 2>/dev/null"), 0);
    EXPECT_TRUE(service_->Take().empty());
    EXPECT_TRUE(Exists(B("/P/ok")));
    EXPECT_EQ(RunShell("ls " + B("/P") + " | grep -c . | grep -qx 1"), 0);
}

TEST_F(FsdDaemonTest, ExtendedAttributesPassThroughToTheBackingFolder) {
    ASSERT_EQ(RunShell("echo x > " + M("/P/a")), 0);
    ASSERT_EQ(::setxattr(B("/P/a").c_str(), "user.kestrune.sync", "\x04\x00", 2, 0), 0);
    ASSERT_EQ(RunShell("getfattr -n user.kestrune.sync -e hex " + M("/P/a") +
                       " | grep -q 0x0400 && setfattr -n user.other -v 1 " + M("/P/a")),
              0);
    char value[8] = {};
    EXPECT_EQ(::getxattr(B("/P/a").c_str(), "user.other", value, sizeof value), 1);
}

TEST_F(FsdDaemonTest, OnlyOneRequestChannelAtATime) {
    auto second = FsdSocketDevice::Open(socket_);
    ASSERT_TRUE(second);
    // The running service owns the request channel once it has posted a GET.
    ASSERT_EQ(RunShell("mkdir " + M("/P/c")), 0);
    FsdIo io;
    io.Buffer.assign(FSD_REQUEST_BUFFER_SIZE, 0);
    ASSERT_TRUE(second->GetRequest(io));
    EXPECT_EQ(second->WaitIo(io, 5000), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(io.Win32Error, ERROR_BUSY);
}

// The service is a separate process here so that it can really be killed.
// kestrunefsd waiting for volumes (as the driver service starts it) never
// mounts one over the folder it would serve, nor inside it (a look at it
// would then hang): refused before anything is mounted, and it serves on.
TEST(FsdDaemonVolume, AVolumeIsNeverMountedOverItsOwnBackingFolder) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "no /dev/fuse";
    }
    const std::string dir = MakeTempDir("fsdvol-");
    const std::string root = dir + "/r", backing = dir + "/volume";
    std::filesystem::create_directories(backing + "/inner");
    std::filesystem::create_symlink(backing, dir + "/link");
    process::SpawnOptions options;
    options.env = {"KESTRUNE_ROOT=" + root};
    options.parentDeathSignal = SIGTERM;
    struct Daemon {
        pid_t pid = -1;
        ~Daemon() { process::End(pid, 5000ms); }
    } daemon;
    daemon.pid = process::Spawn({BinDir() + "/kestrunefsd", "-f"}, options);
    ASSERT_GT(daemon.pid, 0);
    const std::string socket = root + "/run/kestrunefsdcontrol";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!FsdProbe(socket) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(FsdProbe(socket));
    auto mountVolume = [&](const std::string& folder, const std::string& at) {
        std::vector<std::uint8_t> payload(folder.begin(), folder.end());
        payload.push_back(0);
        payload.insert(payload.end(), at.begin(), at.end());
        payload.push_back(0);
        SetLastError(0);
        const BOOL ok =
            FsdSendOnce(socket, IOCTL_FSD_MOUNT_VOLUME, payload.data(), payload.size(), 0);
        return ok ? ERROR_SUCCESS : GetLastError();
    };
    for (const std::string& at : {backing, backing + "/inner", dir + "/link/inner"}) {
        EXPECT_EQ(mountVolume(backing, at), ERROR_INVALID_PARAMETER) << at;
        EXPECT_FALSE(mounts::IsMountPoint(at)) << at;
    }
    EXPECT_TRUE(FsdProbe(socket));
    EXPECT_EQ(RunShell("timeout 10 ls " + backing + "/inner >/dev/null"), 0);
    process::End(daemon.pid, 5000ms);
    daemon.pid = -1;
    RemoveTree(dir);
}

TEST(FsdDaemonKill, AKilledServiceLetsEveryPendingOperationFinishLocally) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "no /dev/fuse";
    }
    const std::string dir = MakeTempDir("fsdkill-");
    const std::string backing = dir + "/b", mount = dir + "/m", root = dir + "/r";
    ASSERT_EQ(::mkdir(backing.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((backing + "/P").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((backing + "/P/q").c_str(), 0755), 0);
    // Ended in this order on every way out: the service, then the daemon.
    FsdDaemonProcess daemon;
    struct ServiceGuard {
        pid_t pid = -1;
        ~ServiceGuard() { process::End(pid, 0ms); }
    } guard;
    pid_t& service = guard.pid;
    std::string error;
    ASSERT_TRUE(daemon.Start(backing, mount, root, &error)) << error;
    // The service: connects, registers \P, takes one request and never
    // answers. It reports each request it took on a pipe.
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    service = ::fork();
    if (service == 0) {
        ::close(pipefd[0]);
        auto device = FsdSocketDevice::Open();
        if (!device || !device->Control(IOCTL_FSD_START, nullptr, 0, 0) ||
            !SendRoot(*device, u"P")) {
            ::_exit(1);
        }
        [[maybe_unused]] ssize_t w = ::write(pipefd[1], "r", 1);
        FsdIo io;
        io.Buffer.assign(FSD_REQUEST_BUFFER_SIZE, 0);
        device->GetRequest(io);
        while (device->WaitIo(io, 1000) == STATUS_PENDING) {
        }
        w = ::write(pipefd[1], "g", 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(pipefd[1]);
    char c = 0;
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1); // registered
    ShellJob first("mkdir " + mount + "/P/k1");
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1); // the mkdir (its lookup first) is with the service
    ShellJob second("echo x > " + mount + "/P/q/k2");
    ShellJob third("ls " + mount + "/P/q >/dev/null");
    EXPECT_TRUE(first.Running());
    ::kill(service, SIGKILL);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(third.Wait(), 0);
    ::close(pipefd[0]);
    EXPECT_TRUE(Exists(backing + "/P/k1"));
    EXPECT_EQ(ReadFile(backing + "/P/q/k2"), "x\n");
    daemon.Stop();
    if (!mounts::IsMountPoint(mount)) {
        RemoveTree(dir);
    }
}
