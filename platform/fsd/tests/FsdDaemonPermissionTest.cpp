// The daemon checks who may do what itself: a caller without the powers
// that override the mode (a root process that dropped them, or any user) is
// refused through the mount as on a local folder, and nothing refused is
// handed up to the service. Each operation runs in a child process (the
// service's own process is never handed up). Needs /dev/fuse.
#include "platform/fsd/testing/FsdDaemonFixture.h"
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/win/Utf.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace kestrune;
using namespace kestrune::fsd::testing;

namespace {

using FsdPermissionTest = FsdDaemonFixture;

constexpr uid_t SOMEONE = 4321;
constexpr uid_t SOMEONE_ELSE = 4322;

// Drops the capabilities that override modes and owners from this thread.
bool DropOverrides() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, 2> data{};
    if (::syscall(SYS_capget, &header, data.data()) != 0) {
        return false;
    }
    for (int cap : {CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_FSETID}) {
        data[0].effective &= ~(1u << cap);
    }
    return ::syscall(SYS_capset, &header, data.data()) == 0;
}

int Errno(bool ok) {
    return ok ? 0 : errno;
}

struct Op {
    const char* what;
    std::function<int(const std::string& base)> run;
    int expected;
};

// Runs each operation below base in one child without the overrides;
// what each gave (0 or an errno), -1 when the child failed.
std::vector<int> RunWithoutOverrides(const std::vector<Op>& ops, const std::string& base) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipefd[0]);
        std::vector<int> results(ops.size(), -1);
        if (DropOverrides()) {
            for (std::size_t i = 0; i < ops.size(); ++i) {
                results[i] = ops[i].run(base);
            }
        }
        [[maybe_unused]] ssize_t n =
            ::write(pipefd[1], results.data(), results.size() * sizeof(int));
        ::_exit(0);
    }
    ::close(pipefd[1]);
    std::vector<int> results(ops.size(), -1);
    if (::read(pipefd[0], results.data(), results.size() * sizeof(int)) !=
        static_cast<ssize_t>(results.size() * sizeof(int))) {
        results.assign(ops.size(), -1);
    }
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return results;
}

void Make(const std::string& base) {
    for (const char* dir : {"/ro", "/rw", "/st", "/a", "/a/d", "/b", "/nox", "/nor"}) {
        ::mkdir((base + dir).c_str(), 0755);
    }
    for (const char* file : {"/ro/f", "/rw/f", "/rw/g", "/st/f", "/nox/f", "/nor/f", "/rof", "/wof",
                             "/theirs", "/theirs-ro"}) {
        WriteFile(base + file, "content");
    }
    ::mkdir((base + "/ro/empty").c_str(), 0755);
    ::chmod((base + "/ro").c_str(), 0555);
    ::chmod((base + "/a/d").c_str(), 0555);
    ::chown((base + "/st").c_str(), SOMEONE, 0);
    ::chmod((base + "/st").c_str(), 01777);
    ::chown((base + "/st/f").c_str(), SOMEONE_ELSE, 0);
    ::chmod((base + "/st/f").c_str(), 0666);
    ::chmod((base + "/nox").c_str(), 0644);
    ::chmod((base + "/nor").c_str(), 0311);
    ::chmod((base + "/rof").c_str(), 0444);
    ::chmod((base + "/wof").c_str(), 0200);
    ::chown((base + "/theirs").c_str(), SOMEONE, 0);
    ::chmod((base + "/theirs").c_str(), 0666);
    ::chown((base + "/theirs-ro").c_str(), SOMEONE, 0);
    ::chmod((base + "/theirs-ro").c_str(), 0644);
}

int OpenClose(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

std::vector<Op> Operations() {
    return {
        {"create in 0555", [](auto b) { return OpenClose(b + "/ro/new", O_WRONLY | O_CREAT); },
         EACCES},
        {"unlink in 0555", [](auto b) { return Errno(::unlink((b + "/ro/f").c_str()) == 0); },
         EACCES},
        {"mkdir in 0555", [](auto b) { return Errno(::mkdir((b + "/ro/d").c_str(), 0755) == 0); },
         EACCES},
        {"rmdir in 0555", [](auto b) { return Errno(::rmdir((b + "/ro/empty").c_str()) == 0); },
         EACCES},
        {"move out of 0555",
         [](auto b) { return Errno(::rename((b + "/ro/f").c_str(), (b + "/rw/h").c_str()) == 0); },
         EACCES},
        {"move into 0555",
         [](auto b) { return Errno(::rename((b + "/rw/f").c_str(), (b + "/ro/h").c_str()) == 0); },
         EACCES},
        {"move a 0555 folder elsewhere",
         [](auto b) { return Errno(::rename((b + "/a/d").c_str(), (b + "/b/d").c_str()) == 0); },
         EACCES},
        {"unlink another's in a sticky folder",
         [](auto b) { return Errno(::unlink((b + "/st/f").c_str()) == 0); }, EPERM},
        {"write a 0444 file", [](auto b) { return OpenClose(b + "/rof", O_WRONLY); }, EACCES},
        {"truncate a 0444 file by open",
         [](auto b) { return OpenClose(b + "/rof", O_RDONLY | O_TRUNC); }, EACCES},
        {"truncate a 0444 file",
         [](auto b) { return Errno(::truncate((b + "/rof").c_str(), 0) == 0); }, EACCES},
        {"read a 0200 file", [](auto b) { return OpenClose(b + "/wof", O_RDONLY); }, EACCES},
        {"list a 0311 folder", [](auto b) { return OpenClose(b + "/nor", O_RDONLY | O_DIRECTORY); },
         EACCES},
        {"look through a 0644 folder",
         [](auto b) {
             struct stat st {};
             return Errno(::stat((b + "/nox/f").c_str(), &st) == 0);
         },
         EACCES},
        {"chdir into a 0644 folder",
         [](auto b) { return Errno(::chdir((b + "/nox").c_str()) == 0); }, EACCES},
        {"chmod another's",
         [](auto b) { return Errno(::chmod((b + "/theirs").c_str(), 0600) == 0); }, EPERM},
        {"chown another's",
         [](auto b) { return Errno(::chown((b + "/theirs").c_str(), 0, 0) == 0); }, EPERM},
        {"set another's times",
         [](auto b) {
             const struct timeval times[2] = {{1000, 0}, {1000, 0}};
             return Errno(::utimes((b + "/theirs").c_str(), times) == 0);
         },
         EPERM},
        {"touch another's writable",
         [](auto b) { return Errno(::utimes((b + "/theirs").c_str(), nullptr) == 0); }, 0},
        {"touch another's read-only",
         [](auto b) { return Errno(::utimes((b + "/theirs-ro").c_str(), nullptr) == 0); }, EACCES},
        {"set a user attribute of a 0444 file",
         [](auto b) { return Errno(::setxattr((b + "/rof").c_str(), "user.x", "1", 1, 0) == 0); },
         EACCES},
        {"read a user attribute of a 0200 file",
         [](auto b) {
             char v[8];
             return Errno(::getxattr((b + "/wof").c_str(), "user.x", v, sizeof v) >= 0);
         },
         EACCES},
        {"access X_OK of a 0444 file",
         [](auto b) { return Errno(::access((b + "/rof").c_str(), X_OK) == 0); }, EACCES},
        // What the caller may do still goes ahead.
        {"create in 0755", [](auto b) { return OpenClose(b + "/rw/new", O_WRONLY | O_CREAT); }, 0},
        {"unlink in 0755", [](auto b) { return Errno(::unlink((b + "/rw/g").c_str()) == 0); }, 0},
        {"chmod one's own", [](auto b) { return Errno(::chmod((b + "/rof").c_str(), 0440) == 0); },
         0},
    };
}

} // namespace

TEST_F(FsdPermissionTest, ACallerIsRefusedAsOnALocalFolderAndNothingRefusedGoesUp) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give items to other users";
    }
    const std::string plain = dir_ + "/plain";
    ASSERT_EQ(::mkdir(plain.c_str(), 0755), 0);
    Make(plain);
    Make(B("/P"));
    service_->Take();

    const std::vector<Op> ops = Operations();
    const std::vector<int> local = RunWithoutOverrides(ops, plain);
    const std::vector<int> drive = RunWithoutOverrides(ops, M("/P"));
    ASSERT_EQ(local.size(), ops.size());
    ASSERT_EQ(drive.size(), ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
        EXPECT_EQ(local[i], ops[i].expected) << "local: " << ops[i].what;
        EXPECT_EQ(drive[i], ops[i].expected)
            << "drive: " << ops[i].what << ": " << std::strerror(drive[i]);
    }
    // Only what was allowed changed anything the phone hears of.
    std::set<std::string> changes;
    for (const Seen& s : service_->Take()) {
        const bool change = (s.Type == 0x50 && s.OpenExisting == 0) || s.Type == 0x70 ||
                            s.Type == 0x80 || s.Type == 0x90;
        if (change) {
            changes.insert(Utf16ToUtf8Lossy(s.Path));
        }
    }
    // (A file touched goes up as a change of its time.)
    EXPECT_EQ(changes, (std::set<std::string>{"\\P\\rw\\new", "\\P\\rw\\g", "\\P\\theirs"}));
    EXPECT_TRUE(Exists(B("/P/ro/f")));
    EXPECT_TRUE(Exists(B("/P/st/f")));
    EXPECT_TRUE(Exists(B("/P/a/d")));
}

TEST_F(FsdPermissionTest, AFolderThatLosesItsSearchPermissionIsCheckedAtOnce) {
    const std::vector<Op> look = {
        {"look through the folder",
         [](auto b) {
             struct stat st {};
             return Errno(::stat((b + "/d/f").c_str(), &st) == 0);
         },
         0},
    };
    // Well within the 10 s the kernel keeps an entry of a watched folder.
    const auto refusedSoon = [&] {
        for (int i = 0; i < 100; ++i) {
            if (RunWithoutOverrides(look, M("/P")) == std::vector<int>{EACCES}) {
                return true;
            }
            ::usleep(20 * 1000);
        }
        return false;
    };
    ASSERT_EQ(::mkdir(M("/P/d").c_str(), 0755), 0);
    WriteFile(M("/P/d/f"), "x");
    // The kernel holds the entry; then the folder is closed through the
    // mount, opened again, and closed behind the kernel (the engine).
    ASSERT_EQ(RunWithoutOverrides(look, M("/P")), std::vector<int>{0});
    ASSERT_EQ(::chmod(M("/P/d").c_str(), 0644), 0);
    EXPECT_TRUE(refusedSoon());
    ASSERT_EQ(::chmod(M("/P/d").c_str(), 0755), 0);
    ASSERT_EQ(RunWithoutOverrides(look, M("/P")), std::vector<int>{0});
    ASSERT_EQ(::chmod(B("/P/d").c_str(), 0600), 0);
    EXPECT_TRUE(refusedSoon());
}

TEST_F(FsdPermissionTest, AWriteDropsTheSetIdBitsAndUserAttributesStay) {
    WriteFile(M("/P/tool"), "#!/bin/sh\n");
    ASSERT_EQ(::chmod(M("/P/tool").c_str(), 06755), 0);
    ASSERT_EQ(::setxattr(M("/P/tool").c_str(), "user.note", "kept", 4, 0), 0);
    // Through a handle that only writes (past the kernel's cache: the
    // daemon drops the bits) and one that also reads (the kernel does).
    const auto writeWith = [](int flags) {
        return [flags](const std::string& b) {
            const int fd = ::open((b + "/tool").c_str(), flags | O_APPEND | O_CLOEXEC);
            const bool ok = fd >= 0 && ::write(fd, "# more\n", 7) == 7;
            const int e = errno;
            if (fd >= 0) {
                ::close(fd);
            }
            return ok ? 0 : e;
        };
    };
    const std::vector<Op> append = {
        {"open", [](auto b) { return OpenClose(b + "/tool", O_WRONLY | O_APPEND); }, 0},
        {"write", writeWith(O_WRONLY), 0},
    };
    ASSERT_EQ(RunWithoutOverrides(append, M("/P")), (std::vector<int>{0, 0}));
    struct stat st {};
    ASSERT_EQ(::stat(M("/P/tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(B("/P/tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::chmod(M("/P/tool").c_str(), 06755), 0);
    const std::vector<Op> readWrite = {{"write", writeWith(O_RDWR), 0}};
    ASSERT_EQ(RunWithoutOverrides(readWrite, M("/P")), std::vector<int>{0});
    ASSERT_EQ(::stat(M("/P/tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Who may keep them keeps them, as on a disk.
    ASSERT_EQ(::chmod(M("/P/tool").c_str(), 06755), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(writeWith(O_WRONLY)(M("/P")), 0);
        ASSERT_EQ(::stat(M("/P/tool").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 06755u);
    }
    char value[8] = {};
    EXPECT_EQ(::getxattr(M("/P/tool").c_str(), "user.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
    // Also by a writer who does not own the file.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(M("/P/tool").c_str(), SOMEONE, SOMEONE), 0);
        ASSERT_EQ(::chmod(M("/P/tool").c_str(), 06777), 0);
        ASSERT_EQ(RunWithoutOverrides(append, M("/P")), (std::vector<int>{0, 0}));
        ASSERT_EQ(::stat(B("/P/tool").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0777u);
        ASSERT_EQ(::chown(M("/P/tool").c_str(), 0, 0), 0);
    }
    // A caller with every power keeps its own bits, and may do what the
    // mode alone would not let it.
    ASSERT_EQ(::chmod(M("/P/tool").c_str(), 0444), 0);
    EXPECT_EQ(::access(M("/P/tool").c_str(), W_OK), ::geteuid() == 0 ? 0 : -1);
    EXPECT_EQ(::access(M("/P/tool").c_str(), X_OK), -1);
}

// A mode that denies its owner (chmod 000, git's read-only objects, a folder
// closed to all) is the item's mode through the mount and checked there as
// on a disk, while on the backing folder the owner may still read and write
// the item's attributes: the service reaches the record whatever the mode.
TEST_F(FsdPermissionTest, AModeThatDeniesItsOwnerLeavesTheRecordWithinReach) {
    WriteFile(M("/P/locked"), "secret");
    WriteFile(M("/P/readonly"), "ro");
    ASSERT_EQ(::mkdir(M("/P/closed").c_str(), 0755), 0);
    WriteFile(M("/P/closed/in"), "x");
    const int made = ::open(M("/P/made").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    ASSERT_GE(made, 0);
    EXPECT_EQ(::write(made, "git object", 10), 10); // what its creator opened it for
    ASSERT_EQ(::close(made), 0);
    ASSERT_EQ(::mkdir(M("/P/madedir").c_str(), 0500), 0);
    for (const char* item : {"/P/locked", "/P/readonly", "/P/closed", "/P/made", "/P/madedir"}) {
        ASSERT_EQ(::setxattr(B(item).c_str(), "user.kestrune.sync", "\x04", 1, 0), 0) << item;
    }
    ASSERT_EQ(::chmod(M("/P/locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod(M("/P/readonly").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(M("/P/closed").c_str(), 0), 0);
    const struct {
        const char* item;
        mode_t mode;
    } kShown[] = {{"/P/locked", 0},
                  {"/P/readonly", 0444},
                  {"/P/closed", 0},
                  {"/P/made", 0444},
                  {"/P/madedir", 0500}};
    for (const auto& s : kShown) {
        struct stat st {};
        ASSERT_EQ(::stat(M(s.item).c_str(), &st), 0) << s.item;
        EXPECT_EQ(st.st_mode & 07777, s.mode) << s.item;
    }
    const auto getRecord = [](const char* item) {
        return [item](const std::string& b) {
            char v[8];
            return Errno(::getxattr((b + item).c_str(), "user.kestrune.sync", v, sizeof v) == 1);
        };
    };
    const auto setRecord = [](const char* item) {
        return [item](const std::string& b) {
            return Errno(::setxattr((b + item).c_str(), "user.kestrune.sync", "\x04", 1, 0) == 0);
        };
    };
    // The owner, as an ordinary user: through the mount as the mode says...
    const std::vector<Op> user = {
        {"read locked", [](auto b) { return OpenClose(b + "/locked", O_RDONLY); }, EACCES},
        {"write readonly", [](auto b) { return OpenClose(b + "/readonly", O_WRONLY); }, EACCES},
        {"write made", [](auto b) { return OpenClose(b + "/made", O_WRONLY); }, EACCES},
        {"read made", [](auto b) { return OpenClose(b + "/made", O_RDONLY); }, 0},
        {"look into closed",
         [](auto b) {
             struct stat st {};
             return Errno(::stat((b + "/closed/in").c_str(), &st) == 0);
         },
         EACCES},
        {"record of locked", getRecord("/locked"), EACCES},
        {"record of readonly", setRecord("/readonly"), EACCES},
        {"make in madedir", [](auto b) { return OpenClose(b + "/madedir/x", O_WRONLY | O_CREAT); },
         EACCES},
    };
    // ...and on the backing folder, as the service, the record of each.
    const std::vector<Op> service = {
        {"record of locked", getRecord("/locked"), 0},
        {"record of closed", getRecord("/closed"), 0},
        {"record of readonly", setRecord("/readonly"), 0},
        {"record of made", setRecord("/made"), 0},
        {"record of madedir", setRecord("/madedir"), 0},
        {"record in closed",
         [](auto b) {
             return Errno(
                 ::setxattr((b + "/closed/in").c_str(), "user.kestrune.sync", "\x04", 1, 0) == 0);
         },
         0},
    };
    // The kernel's kept entries under a folder that lost its search right
    // are expired just after the chmod's answer (not while the kernel holds
    // the folder's lock): a path through it is refused a moment later.
    const std::vector<Op> lookIn(user.begin() + 4, user.begin() + 5);
    for (int i = 0; i < 100 && RunWithoutOverrides(lookIn, M("/P")) != std::vector<int>{EACCES};
         ++i) {
        ::usleep(20 * 1000);
    }
    for (const auto& [ops, base] : {std::pair{user, M("/P")}, std::pair{service, B("/P")}}) {
        const std::vector<int> got = RunWithoutOverrides(ops, base);
        ASSERT_EQ(got.size(), ops.size());
        for (std::size_t i = 0; i < ops.size(); ++i) {
            EXPECT_EQ(got[i], ops[i].expected) << base << ": " << ops[i].what;
        }
    }
    // The kept mode is nothing a copy carries or a user sets.
    char list[256] = {};
    const ssize_t n = ::listxattr(M("/P/readonly").c_str(), list, sizeof list);
    EXPECT_EQ(n, 0) << std::string(list, n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(::setxattr(M("/P/readonly").c_str(), "user.kestrunefsd.mode", "777", 3, 0), -1);
    EXPECT_EQ(errno, EPERM);
    // A mode that gives the owner back what it needs is the backing item's
    // own again; a sticky bit of the user's own is kept as the mode.
    ASSERT_EQ(::chmod(M("/P/locked").c_str(), 0640), 0);
    ASSERT_EQ(::chmod(M("/P/readonly").c_str(), 01644), 0);
    struct stat st {};
    ASSERT_EQ(::stat(B("/P/locked").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(::getxattr(B("/P/locked").c_str(), "user.kestrunefsd.mode", list, sizeof list), -1);
    ASSERT_EQ(::stat(M("/P/readonly").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01644u);
    EXPECT_EQ(ReadFile(M("/P/locked")), "secret");
}
