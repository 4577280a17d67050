// What the kernel keeps of the mount and what takes it back: the kernel may
// keep entries and attributes of watched folders for long, so every change
// made behind it (in the backing folder, as the engine makes them, outside
// any operation of the mount) must reach stat, open/read and ls through the
// mount long before those caches would run out by themselves. Needs
// /dev/fuse.
#include "platform/fsd/daemon/FsdFilesystem.h"
#include "platform/fsd/testing/FsdDaemonFixture.h"
#include "platform/fsd/testing/FsdTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace kestrune;
using namespace kestrune::fsd::testing;
using namespace std::chrono_literals;

namespace {

using FsdCacheTest = FsdDaemonFixture;

// Whether command succeeds within bound, tried again and again: the watcher
// tells the kernel of a change moments after it is made.
bool SeenWithin(const std::string& command, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (RunShell(command) == 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

struct BehindCase {
    const char* what;
    // Made in the backing folder dir (a backing path) behind the kernel.
    std::function<void(const std::string& dir)> change;
    // A shell test, run in the mount's folder, true once the mount shows it.
    const char* shows;
};

} // namespace

TEST_F(FsdCacheTest, ChangesBehindTheKernelShowAtOnceDespiteItsCaches) {
    const BehindCase cases[] = {
        {"a file written in place, size and time put back",
         [](const std::string& dir) {
             struct stat before {};
             ::stat((dir + "/f").c_str(), &before);
             WriteFile(dir + "/f", "BBBB");
             struct timespec same[2] = {before.st_atim, before.st_mtim};
             ::utimensat(AT_FDCWD, (dir + "/f").c_str(), same, 0);
         },
         "[ \"$(cat f)\" = BBBB ]"},
        {"a file replaced by a download under another name",
         [](const std::string& dir) {
             WriteFile(dir + "/.part", "from the phone, longer");
             ::rename((dir + "/.part").c_str(), (dir + "/f").c_str());
         },
         "[ \"$(stat -c %s f)\" = 22 ] && [ \"$(cat f)\" = 'from the phone, longer' ]"},
        {"a file renamed",
         [](const std::string& dir) { ::rename((dir + "/f").c_str(), (dir + "/g").c_str()); },
         "! stat f >/dev/null 2>&1 && [ \"$(cat g)\" = aaaa ] && [ \"$(ls)\" = \"$(printf "
         "'g\\nsub')\" ]"},
        {"a file removed", [](const std::string& dir) { ::unlink((dir + "/f").c_str()); },
         "! stat f >/dev/null 2>&1 && ! cat f 2>/dev/null && [ \"$(ls)\" = sub ]"},
        {"a name added where it was looked for",
         [](const std::string& dir) { WriteFile(dir + "/probed", "new"); },
         "[ \"$(cat probed)\" = new ] && ls | grep -qx probed"},
        {"a folder removed with its file",
         [](const std::string& dir) {
             ::unlink((dir + "/sub/in").c_str());
             ::rmdir((dir + "/sub").c_str());
         },
         "! stat sub/in >/dev/null 2>&1 && ! stat sub >/dev/null 2>&1 && [ \"$(ls)\" = f ]"},
        {"a file replaced by a folder of its name",
         [](const std::string& dir) {
             ::unlink((dir + "/f").c_str());
             ::mkdir((dir + "/f").c_str(), 0755);
             WriteFile(dir + "/f/x", "x");
         },
         "[ -d f ] && [ \"$(cat f/x)\" = x ]"},
        {"a folder replaced by a file of its name",
         [](const std::string& dir) {
             ::unlink((dir + "/sub/in").c_str());
             ::rmdir((dir + "/sub").c_str());
             WriteFile(dir + "/sub", "now a file");
         },
         "[ -f sub ] && [ \"$(cat sub)\" = 'now a file' ]"},
        {"a file's mode and time set",
         [](const std::string& dir) {
             ::chmod((dir + "/f").c_str(), 0600);
             struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
             ::utimensat(AT_FDCWD, (dir + "/f").c_str(), times, 0);
         },
         "[ \"$(stat -c '%a %Y' f)\" = '600 1000000000' ]"},
        {"a file's content grown in place",
         [](const std::string& dir) {
             std::ofstream(dir + "/f", std::ios::binary | std::ios::app) << "++";
         },
         "[ \"$(stat -c %s f)\" = 6 ] && [ \"$(cat f)\" = aaaa++ ]"},
    };
    // Half the time the kernel may keep what it was told: a change seen
    // within it was told to the kernel, not timed out.
    const auto bound =
        std::chrono::milliseconds(static_cast<int>(fsd::FsdFilesystem::KEPT_SECONDS * 1000 / 2));
    int n = 0;
    // In a phone's folder (its operations handed up) and outside the roots.
    for (const char* top : {"/P", "/Q"}) {
        ::mkdir(B(top).c_str(), 0755);
        for (const BehindCase& c : cases) {
            SCOPED_TRACE(std::string(top) + ": " + c.what);
            const std::string rel = std::string(top) + "/c" + std::to_string(n++);
            ASSERT_EQ(::mkdir(B(rel).c_str(), 0755), 0);
            ASSERT_EQ(::mkdir(B(rel + "/sub").c_str(), 0755), 0);
            WriteFile(B(rel + "/f"), "aaaa");
            WriteFile(B(rel + "/sub/in"), "in");
            // What the kernel then holds: the listings (listed again once
            // the folders are watched and settled, so kept whole), entries
            // with their attributes, the file's pages, a name found missing.
            ASSERT_EQ(RunShell("cd " + M(rel) + " && ls -l . sub >/dev/null && cat f sub/in " +
                               ">/dev/null && stat f sub sub/in >/dev/null && ! stat probed " +
                               ">/dev/null 2>&1 && sleep 0.1 && ls -l . sub >/dev/null"),
                      0);
            c.change(B(rel));
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(SeenWithin("cd " + M(rel) + " && " + c.shows, bound));
            EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
        }
    }
}

TEST_F(FsdCacheTest, WhatIsWrittenThroughTheMountReadsBackWhole) {
    // The kernel keeps what it was told of files the user writes; the
    // watcher leaves those alone but everything written must read back.
    ASSERT_EQ(RunShell("cd " + M("/P") +
                       " && mkdir w && for i in 1 2 3 4 5; do printf 'line %s\\n' $i >> w/log; "
                       "done && cp w/log w/copy && chmod 600 w/copy && touch -d @1000000000 "
                       "w/copy && : > w/empty"),
              0);
    EXPECT_EQ(ReadFile(M("/P/w/log")), "line 1\nline 2\nline 3\nline 4\nline 5\n");
    EXPECT_EQ(ReadFile(B("/P/w/copy")), ReadFile(M("/P/w/log")));
    struct stat st {};
    ASSERT_EQ(::stat(M("/P/w/copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_size, 35);
    ASSERT_EQ(::stat(M("/P/w/empty").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(FsdCacheTest, FilesChangedWhileAFolderIsListedShowAsTheyAreNow) {
    // A long listing reaches the daemon in parts; files changed behind the
    // kernel between two parts are listed with what they hold now.
    ASSERT_EQ(::mkdir(B("/Q").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(B("/Q/big").c_str(), 0755), 0);
    constexpr int kFiles = 400;
    for (int i = 0; i < kFiles; ++i) {
        WriteFile(B("/Q/big/file-with-a-longer-name-" + std::to_string(i)), "aaaa");
    }
    const int fd = ::open(M("/Q/big").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The first part only (a small buffer asks the kernel for one page).
    alignas(8) char buffer[4096];
    const long first = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    ASSERT_GT(first, 0);
    std::set<std::string> listed;
    for (long at = 0; at < first;) {
        const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
        listed.insert(e->d_name);
        at += e->d_reclen;
    }
    ASSERT_LT(listed.size(), std::size_t(kFiles));
    std::this_thread::sleep_for(100ms); // the daemon is done with that part
    std::vector<std::string> changed;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "file-with-a-longer-name-" + std::to_string(i);
        if (listed.count(name) == 0) {
            std::ofstream(B("/Q/big/" + name), std::ios::binary | std::ios::app) << "++";
            changed.push_back(name);
        }
    }
    char rest[65536];
    while (::syscall(SYS_getdents64, fd, rest, sizeof rest) > 0) {
    }
    ::close(fd);
    int stale = 0;
    for (const std::string& name : changed) {
        struct stat st {};
        ASSERT_EQ(::stat(M("/Q/big/" + name).c_str(), &st), 0) << name;
        stale += st.st_size != 6 ? 1 : 0;
    }
    EXPECT_EQ(stale, 0) << "of " << changed.size() << " files changed during the listing";
}
