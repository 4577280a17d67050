// What ordinary programs rely on through the mount: an open file outlives
// its delete, ": > f" and times set on a file reach the service, what the
// engine writes into the backing folder shows at once although the kernel
// caches, the service's own folder is never shown, only "user."
// attributes are the drive's, a file marked as
// without its content is not served without the service, a create the
// backing folder refuses after the service agreed is handed up, what is made
// has the mode the caller's umask leaves, and names the phone cannot hold are
// refused without the service too. Needs /dev/fuse.
#include "platform/fsd/FsdHandUpOpensMark.h"
#include "platform/fsd/FsdOfflineMarks.h"
#include "platform/fsd/testing/FsdDaemonFixture.h"
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/win/Utf.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace kestrune;
using namespace kestrune::fsd::testing;
using namespace std::chrono_literals;

namespace {

using FsdFileTest = FsdDaemonFixture;

std::int64_t MTime(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

std::vector<std::string> Types(const std::vector<Seen>& seen) {
    std::vector<std::string> out;
    for (const Seen& s : seen) {
        char text[64];
        std::snprintf(text, sizeof text, "%02x %s", static_cast<unsigned>(s.Type),
                      Utf16ToUtf8Lossy(s.Path).c_str());
        out.push_back(text);
    }
    return out;
}

// What a child process found using a file of the mount it deleted while
// open (a child: the service's own process is never handed up).
struct OrphanReport {
    int fstatError = -1;
    nlink_t links = 99;
    off_t sizeAfterWrite = -1;
    off_t sizeAfterTruncate = -1;
    char read[16] = {};
    char reopened[16] = {};
    int closeError = -1;
};

OrphanReport UseDeletedFile(const std::string& path) {
    int pipefd[2];
    OrphanReport report;
    if (::pipe(pipefd) != 0) {
        return report;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipefd[0]);
        OrphanReport r;
        const int fd = ::open(path.c_str(), O_RDWR);
        if (fd >= 0 && ::unlink(path.c_str()) == 0) {
            struct stat st {};
            r.fstatError = ::fstat(fd, &st) == 0 ? 0 : errno;
            r.links = st.st_nlink;
            [[maybe_unused]] ssize_t n = ::pread(fd, r.read, 5, 0);
            n = ::pwrite(fd, "0123456789", 10, 0);
            r.sizeAfterWrite = ::fstat(fd, &st) == 0 ? st.st_size : -1;
            r.sizeAfterTruncate =
                ::ftruncate(fd, 3) == 0 && ::fstat(fd, &st) == 0 ? st.st_size : -1;
            // Opened again by its /proc link, as some programs do.
            char self[64];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
            const int again = ::open(self, O_RDONLY);
            if (again >= 0) {
                n = ::read(again, r.reopened, sizeof r.reopened - 1);
                ::close(again);
            }
            r.closeError = ::close(fd) == 0 ? 0 : errno;
        }
        [[maybe_unused]] ssize_t w = ::write(pipefd[1], &r, sizeof r);
        ::_exit(0);
    }
    ::close(pipefd[1]);
    if (::read(pipefd[0], &report, sizeof report) != sizeof report) {
        report = OrphanReport{};
    }
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return report;
}

} // namespace

TEST_F(FsdFileTest, AnOpenFileOutlivesItsDeleteAndThePhoneLosesItAtOnce) {
    WriteFile(B("/P/f"), "hello");
    const OrphanReport r = UseDeletedFile(M("/P/f"));
    EXPECT_EQ(r.fstatError, 0) << std::strerror(r.fstatError);
    EXPECT_EQ(r.links, 0u);
    EXPECT_STREQ(r.read, "hello");
    EXPECT_EQ(r.sizeAfterWrite, 10);
    EXPECT_EQ(r.sizeAfterTruncate, 3);
    EXPECT_STREQ(r.reopened, "012");
    EXPECT_EQ(r.closeError, 0);
    EXPECT_FALSE(Exists(B("/P/f")));
    // Opened (the service's listing of P vouches for f: the daemon's own
    // open), deleted; what was written to the deleted file goes nowhere.
    EXPECT_EQ(Types(service_->Take()), (std::vector<std::string>{"70 \\P\\f"}));
}

TEST_F(FsdFileTest, TruncationByOpenAndTimesReachTheService) {
    WriteFile(B("/P/f"), "old content");
    service_->SetInspect([this](const Seen& s) {
        return s.Type == 0x80 ? ReadFile(B("/P/f")) + "@" + std::to_string(MTime(B("/P/f")))
                              : std::string();
    });
    // ": > f" truncates by its open alone; the service gets the empty file.
    // (The opens of f are the daemon's own: the service's listing of P
    // vouches for it.)
    ASSERT_EQ(RunShell(": > " + M("/P/f")), 0);
    ASSERT_TRUE(service_->WaitForRequests(1));
    auto seen = service_->Take();
    EXPECT_EQ(Types(seen), (std::vector<std::string>{"80 \\P\\f"}));
    EXPECT_EQ(seen.back().Note.substr(0, 1), "@");

    // A time set by path (tar, touch) is on the file when the service hears.
    ASSERT_EQ(RunShell("touch -m -d @1000000000 " + M("/P/f")), 0);
    seen = service_->Take();
    ASSERT_EQ(Types(seen), (std::vector<std::string>{"80 \\P\\f"}));
    EXPECT_EQ(seen[0].Note, "@1000000000");

    // cp -p sets the time through its handle: one hand-up at the close,
    // with content and time.
    const std::string source = dir_ + "/source";
    WriteFile(source, "copied");
    struct timespec old[2] = {{900000000, 0}, {900000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), old, 0), 0);
    service_->SetInspect([this](const Seen& s) {
        return s.Type == 0x80 ? ReadFile(B("/P/g")) + "@" + std::to_string(MTime(B("/P/g")))
                              : std::string();
    });
    ASSERT_EQ(RunShell("cp -p " + source + " " + M("/P/g")), 0);
    seen = service_->Take();
    ASSERT_EQ(Types(seen), (std::vector<std::string>{"50 \\P\\g", "80 \\P\\g"}));
    EXPECT_EQ(seen[1].Note, "copied@900000000");
    EXPECT_EQ(MTime(M("/P/g")), 900000000);

    // A folder's time is the drive's own.
    ASSERT_EQ(::mkdir(B("/P/d").c_str(), 0755), 0);
    ASSERT_EQ(RunShell("touch -d @1000000000 " + M("/P/d")), 0);
    EXPECT_TRUE(service_->Take().empty());
}

// The kernel keeps what it read for a while; what the engine writes into
// the backing folder while serving a request is what the user then sees,
// even when size and time did not change, and a name the kernel knew to be
// missing is there at once.
TEST_F(FsdFileTest, WhatTheEngineWritesShowsAtOnceThroughTheMount) {
    WriteFile(B("/P/f"), "aaaa");
    ASSERT_EQ(
        RunShell("cat " + M("/P/f") + " >/dev/null && ! stat " + M("/P/new") + " >/dev/null 2>&1"),
        0);
    struct stat before {};
    ASSERT_EQ(::stat(B("/P/f").c_str(), &before), 0);
    // The service has work for f's next open (its phone copy to fetch).
    ASSERT_EQ(::setxattr(B("/P/f").c_str(), fsd::FSD_HAND_UP_OPENS_XATTR_NAME, "1", 1, 0), 0);
    service_->SetInspect([this, before](const Seen& s) {
        if (s.Type == 0x50 && Utf16ToUtf8Lossy(s.Path) == "\\P\\f") {
            // A download of the phone's copy, and another file beside it.
            WriteFile(B("/P/f"), "bbbb");
            struct timespec same[2] = {before.st_atim, before.st_mtim};
            ::utimensat(AT_FDCWD, B("/P/f").c_str(), same, 0);
            WriteFile(B("/P/new"), "from the phone");
        }
        return std::string();
    });
    const std::string out = dir_ + "/out.txt";
    ASSERT_EQ(RunShell("cat " + M("/P/f") + " > " + out), 0);
    EXPECT_EQ(ReadFile(out), "bbbb");
    ASSERT_EQ(RunShell("cat " + M("/P/new") + " > " + out), 0);
    EXPECT_EQ(ReadFile(out), "from the phone");
}

// The service's folder in a phone's folder is not there for the user: not
// listed, not found, not made, nothing moved into it; the same name deeper
// down is an ordinary name.
TEST_F(FsdFileTest, TheServiceFolderIsNeverShown) {
    ASSERT_EQ(RunShell("mkdir -p " + B("/P/.kestrune-transfers") + " " +
                       B("/P/Deep/.kestrune-transfers") + " && echo x > " +
                       B("/P/.kestrune-transfers/.kestrune-part-1") + " && echo y > " +
                       B("/P/Deep/f")),
              0);
    const std::string hidden = "'" + M("/P/.kestrune-transfers") + "'";
    const struct {
        std::string command;
        int code; // 0: succeeds, else the exit code of a failure
    } kCases[] = {
        {"ls -A '" + M("/P") + "' | grep -qx Deep && ! ls -A '" + M("/P") + "' | grep -q kestrune",
         0},
        {"find '" + M("/P") + "' -mindepth 1 -maxdepth 1 -printf '%f\\n' | grep -qvx Deep", 1},
        {"test -d '" + M("/P/Deep/.kestrune-transfers") + "'", 0},
        {"stat " + hidden + " 2>&1 | grep -q 'No such file'", 0},
        {"cat " + hidden + "/.kestrune-part-1 2>&1 | grep -q 'No such file'", 0},
        {"mkdir " + hidden + " 2>&1 | grep -q 'Permission denied'", 0},
        {"touch " + hidden + " 2>&1 | grep -q 'Permission denied'", 0},
        {"mv '" + M("/P/Deep/f") + "' " + hidden + " 2>&1 | grep -q 'Permission denied'", 0},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(RunShell(c.command), c.code) << c.command;
    }
    EXPECT_EQ(ReadFile(B("/P/.kestrune-transfers/.kestrune-part-1")), "x\n");
    EXPECT_EQ(ReadFile(B("/P/Deep/f")), "y\n");
}

TEST_F(FsdFileTest, OnlyUserAttributesAreTheDrives) {
    WriteFile(B("/P/f"), "x");
    ASSERT_EQ(::setxattr(B("/P/f").c_str(), "user.kestrune.sync", "\x04", 1, 0), 0);
    char value[8] = {};
    EXPECT_EQ(::getxattr(M("/P/f").c_str(), "user.kestrune.sync", value, sizeof value), 1);
    EXPECT_EQ(::setxattr(M("/P/f").c_str(), "user.other", "1", 1, 0), 0);
    for (const char* name : {"security.selinux", "system.posix_acl_access", "trusted.x"}) {
        EXPECT_EQ(::getxattr(M("/P/f").c_str(), name, value, sizeof value), -1) << name;
        EXPECT_EQ(errno, EOPNOTSUPP) << name;
    }
    char list[256] = {};
    const ssize_t n = ::listxattr(M("/P/f").c_str(), list, sizeof list);
    // The service's own are read by name but not listed: copies that keep
    // attributes do not carry them.
    EXPECT_EQ(std::string(list, static_cast<std::size_t>(n > 0 ? n : 0)),
              std::string("user.other\0", 11));
}

// cp -a, rsync -A and tar give a copy its mode as an access list; the drive
// keeps none, but one the mode can say is the mode, as on a local disk.
TEST_F(FsdFileTest, AnAccessListTheModeCanSayIsSetAsTheMode) {
    // The list as the kernel takes it: a version, then tag, permissions, id.
    const auto list = [](std::initializer_list<std::array<unsigned, 3>> entries) {
        std::string v("\x02\0\0\0", 4);
        for (const auto& [tag, perm, id] : entries) {
            for (unsigned x : {tag & 0xff, tag >> 8, perm, 0u, id & 0xff, (id >> 8) & 0xff,
                               (id >> 16) & 0xff, id >> 24}) {
                v.push_back(static_cast<char>(x));
            }
        }
        return v;
    };
    constexpr unsigned kAny = 0xffffffff;
    const struct {
        const char* what;
        std::string value;
        int error;     // of the set
        unsigned mode; // the file's afterwards (0644 before)
    } kCases[] = {
        {"owner, group and others", list({{1, 6, kAny}, {4, 4, kAny}, {0x20, 0, kAny}}), 0, 0640},
        {"all permissions", list({{1, 7, kAny}, {4, 5, kAny}, {0x20, 1, kAny}}), 0, 0751},
        {"a named user",
         list({{1, 6, kAny}, {2, 6, 4242}, {4, 4, kAny}, {0x10, 6, kAny}, {0x20, 0, kAny}}),
         EOPNOTSUPP, 0644},
    };
    int n = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string rel = "/P/acl" + std::to_string(n++);
        WriteFile(B(rel), "x");
        ASSERT_EQ(::chmod(B(rel).c_str(), 0644), 0);
        struct stat st {};
        ASSERT_EQ(::stat(M(rel).c_str(), &st), 0); // the kernel knows the mode
        const int r = ::setxattr(M(rel).c_str(), "system.posix_acl_access", c.value.data(),
                                 c.value.size(), 0);
        EXPECT_EQ(r == 0 ? 0 : errno, c.error);
        ASSERT_EQ(::stat(M(rel).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "through the mount";
        ASSERT_EQ(::stat(B(rel).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "in the backing folder";
    }
    // And as cp -a does it, a folder with files of several modes.
    ASSERT_EQ(RunShell("mkdir -p " + dir_ + "/src/d && cd " + dir_ +
                       "/src && echo a > d/a && echo b > d/b && chmod 600 d/a && chmod 755 d/b && "
                       "chmod 750 d && cp -a d " +
                       M("/P/copied") + " && [ \"$(stat -c %a " + M("/P/copied") + " " +
                       M("/P/copied/a") + " " + M("/P/copied/b") +
                       " | tr '\\n' ' ')\" = '750 600 755 ' ]"),
              0);
}

// A file the service marked as without its content: its open goes up to the
// service as any other; when no service takes the open (none connected, or
// outside the served roots) it fails with EIO whatever it asks for, the copy
// stays as it is, and unmarked files open as ever.
TEST_F(FsdFileTest, AMarkedFileIsNeverServedWithoutTheService) {
    const auto mark = [](const std::string& path) {
        return ::setxattr(path.c_str(), fsd::FSD_NO_OFFLINE_XATTR_NAME, "1", 1, 0);
    };
    const std::string err = dir_ + "/err.txt";
    const auto refused = [&](const std::string& command) {
        return RunShell("{ " + command + "; } 2>" + err) != 0 &&
               ReadFile(err).find(std::strerror(EIO)) != std::string::npos;
    };
    WriteFile(B("/P/missing"), "");
    WriteFile(B("/P/plain"), "plain");
    ASSERT_EQ(::mkdir(B("/Q").c_str(), 0755), 0);
    WriteFile(B("/Q/missing"), "");
    ASSERT_EQ(mark(B("/P/missing")), 0);
    ASSERT_EQ(mark(B("/Q/missing")), 0);

    ASSERT_EQ(RunShell("cat " + M("/P/missing") + " >/dev/null"), 0);
    EXPECT_EQ(Types(service_->Take()), (std::vector<std::string>{"50 \\P\\missing"}));
    EXPECT_TRUE(refused("cat " + M("/Q/missing")));

    service_.reset(); // no service from here on
    for (const char* open : {"cat F", "echo new > F", "echo new >> F", "exec 3<>F"}) {
        std::string command = open;
        command.replace(command.find('F'), 1, M("/P/missing"));
        EXPECT_TRUE(refused(command)) << open << ": " << ReadFile(err);
        EXPECT_EQ(ReadFile(B("/P/missing")), "") << open;
    }
    EXPECT_EQ(RunShell("test \"$(cat " + M("/P/plain") + ")\" = plain"), 0);
    ASSERT_EQ(::removexattr(B("/P/missing").c_str(), fsd::FSD_NO_OFFLINE_XATTR_NAME), 0);
    EXPECT_EQ(RunShell("echo new > " + M("/P/missing")), 0);
    EXPECT_EQ(ReadFile(B("/P/missing")), "new\n");
}

// A create the service agreed to that the backing folder then refuses (the
// folder it goes into was replaced meanwhile): the user's call fails with the
// backing folder's error, and the service hears of it right after its answer
// (0x58, the kind as in the create), so that it can take back what it did. A
// create the service refused tells it nothing more.
TEST_F(FsdFileTest, ACreateTheBackingRefusesAfterTheServiceAgreedIsHandedUp) {
    ASSERT_EQ(::mkdir(B("/P/d").c_str(), 0755), 0);
    service_->Take();
    service_->SetInspect([this](const Seen& s) {
        struct stat st {};
        if (s.Type == 0x50 && s.OpenExisting == 0 && ::stat(B("/P/d").c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode)) {
            ::rmdir(B("/P/d").c_str());
            WriteFile(B("/P/d"), "in the way");
        }
        return std::string();
    });
    EXPECT_NE(RunShell("printf x > " + M("/P/d/f") + " 2>/dev/null"), 0);
    EXPECT_EQ(ReadFile(B("/P/d")), "in the way");
    ASSERT_EQ(::unlink(B("/P/d").c_str()), 0);
    ASSERT_EQ(::mkdir(B("/P/d").c_str(), 0755), 0);
    EXPECT_NE(RunShell("mkdir " + M("/P/d/sub") + " 2>/dev/null"), 0);
    ASSERT_TRUE(service_->WaitForRequests(5));
    const std::vector<Seen> seen = service_->Take();
    // (d, which nobody listed, is listed at the first name missing there.)
    EXPECT_EQ(Types(seen), (std::vector<std::string>{"40 \\P\\d", "50 \\P\\d\\f", "58 \\P\\d\\f",
                                                     "50 \\P\\d\\sub", "58 \\P\\d\\sub"}));
    if (seen.size() == 5) {
        EXPECT_EQ(seen[2].IsDirectory, 0u);
        EXPECT_EQ(seen[4].IsDirectory, 1u);
    }

    ASSERT_EQ(::unlink(B("/P/d").c_str()), 0);
    ASSERT_EQ(::mkdir(B("/P/d").c_str(), 0755), 0);
    service_->SetAnswer(
        [](const Seen& s) { return s.Type == 0x50 ? STATUS_ACCESS_DENIED : STATUS_SUCCESS; });
    EXPECT_NE(RunShell("printf x > " + M("/P/d/g") + " 2>/dev/null"), 0);
    service_->SetAnswer([](const Seen&) { return STATUS_SUCCESS; });
    EXPECT_EQ(RunShell("mkdir " + M("/P/next")), 0);
    ASSERT_TRUE(service_->WaitForRequests(2));
    EXPECT_EQ(Types(service_->Take()), (std::vector<std::string>{"50 \\P\\d\\g", "50 \\P\\next"}));
}

TEST_F(FsdFileTest, WhatAWriteOnlyHandleWritesIsWhatReadersSee) {
    // A handle that can only write writes past the kernel's cache: a reader
    // that holds the file's pages, by read or by a mapping, sees the write.
    WriteFile(M("/P/f"), "old content");
    const int reader = ::open(M("/P/f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    char before[16] = {};
    ASSERT_EQ(::pread(reader, before, 11, 0), 11);
    void* map = ::mmap(nullptr, 11, PROT_READ, MAP_SHARED, reader, 0);
    ASSERT_NE(map, MAP_FAILED);
    const int writer = ::open(M("/P/f").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(::pwrite(writer, "NEW", 3, 0), 3);
    EXPECT_EQ(::close(writer), 0);
    char after[16] = {};
    EXPECT_EQ(::pread(reader, after, 11, 0), 11);
    EXPECT_STREQ(after, "NEW content");
    EXPECT_EQ(std::string(static_cast<const char*>(map), 11), "NEW content");
    ::munmap(map, 11);
    ::close(reader);
    EXPECT_EQ(ReadFile(B("/P/f")), "NEW content");
    // A new file written so, read back at once.
    const int made = ::open(M("/P/g").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(made, 0);
    EXPECT_EQ(::write(made, "fresh", 5), 5);
    EXPECT_EQ(ReadFile(M("/P/g")), "fresh");
    EXPECT_EQ(::close(made), 0);
}

// What is made through the mount gets the mode the caller's umask leaves, as
// in a plain folder: the daemon takes nothing more off it.
TEST_F(FsdFileTest, WhatIsMadeHasTheModeTheCallersUmaskLeaves) {
    const std::string plain = dir_ + "/plain";
    ASSERT_EQ(::mkdir(plain.c_str(), 0755), 0);
    const auto modes = [](const std::string& folder, const char* umask) {
        const std::string out = folder + "/../modes-" + umask;
        const int rc = RunShell("cd '" + folder + "' && umask " + umask + " && mkdir d" + umask +
                                " && touch f" + umask + " && mkdir -m 1777 t" + umask +
                                " && stat -c '%n %a' d" + umask + " f" + umask + " t" + umask +
                                " > '" + out + "'");
        return rc == 0 ? ReadFile(out) : std::string("failed");
    };
    for (const char* umask : {"002", "022", "077", "000"}) {
        EXPECT_EQ(modes(M("/P"), umask), modes(plain, umask)) << "umask " << umask;
    }
}

// While no service takes an operation (no phone served, kestrune not
// running), a name the phone cannot hold is refused in a phone's folder as
// the service refuses it, "Invalid argument", and nothing is made; the
// drive's own folders beside the phones' take any name the drive does.
TEST_F(FsdFileTest, WithoutAServiceNamesThePhoneCannotHoldAreRefusedInAPhonesFolder) {
    ASSERT_EQ(::setxattr(B("/P").c_str(), "user.kestrune.sync",
                         "\x00\x00\x00\x00\x00\x00\x00\x00"
                         "\x00\x00\x00\x00\x00\x00\x00\x00"
                         "\x00\x00\x00\x00\x00\x00\x00\x00"
                         "\x02",
                         25, 0),
              0);
    ASSERT_EQ(::mkdir(B("/P/C").c_str(), 0755), 0);
    WriteFile(B("/P/C/ok"), "ok");
    ASSERT_EQ(::mkdir(B("/Q").c_str(), 0755), 0);
    service_.reset();
    const std::string err = dir_ + "/err.txt";
    const auto fails = [&](const std::string& command) {
        return RunShell("{ " + command + "; } 2>" + err) != 0 &&
               ReadFile(err).find(std::strerror(EINVAL)) != std::string::npos;
    };
    const auto rename = [](const std::string& from, const std::string& to) {
        return "python3 -c 'import os, sys; os.rename(sys.argv[1], sys.argv[2])' '" + from + "' '" +
               to + "'";
    };
    for (const char* folder : {"/P/C", "/P"}) {
        SCOPED_TRACE(folder);
        const std::string f = M(folder);
        EXPECT_TRUE(fails("mkdir '" + f + "/off:bad'")) << ReadFile(err);
        EXPECT_TRUE(fails("touch '" + f + "/x.txt:s'")) << ReadFile(err);
        EXPECT_TRUE(fails("printf x > '" + f + "/space '")) << ReadFile(err);
        EXPECT_TRUE(fails("mkdir '" + f + "/dot.'")) << ReadFile(err);
        EXPECT_TRUE(fails(rename(M("/P/C/ok"), f + "/ok:x"))) << ReadFile(err);
    }
    EXPECT_EQ(RunShell("test \"$(ls -A " + B("/P/C") + ")\" = ok && test \"$(ls -A " + B("/P") +
                       ")\" = C"),
              0);
    // What the phone can hold, and the drive's folders beside the phones'.
    EXPECT_EQ(RunShell("touch " + M("/P/C/file.") + " && mkdir '" + M("/Q/a:b") + "' && touch '" +
                       M("/Q/c ") + "' && mkdir '" + M("/top:x") + "'"),
              0);
}
