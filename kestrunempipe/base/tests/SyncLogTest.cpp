/*
 * Checks the sync log by writing into a file under a TempRoot and reading the file back whole. A
 * FakeClock fixes every time stamp and records requested sleeps instead of waiting, and
 * ScopedTimeZone pins the local zone, so expected file contents can be spelled out byte for byte.
 * The cases cover the line format and its escaping, when lines reach disk, retries after a failed
 * open, concurrent writers, the process-wide log reached through WriteSyncLog and GetSyncLog, and
 * where SyncLogPath puts the file.
 */
#include "kestrunempipe/base/SyncLog.h"
#include "kestrunempipe/base/SyncMessages.h"
#include "kestrunempipe/testing/FakeClock.h"
#include "platform/paths/testing/ScopedTimeZone.h"
#include "platform/paths/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace kestrune::mpipe;
using kestrune::mpipe::testing::FakeClock;
using kestrune::paths::testing::ScopedTimeZone;
using kestrune::paths::testing::TempRoot;

namespace {

// Binary mode keeps the CR LF endings for exact comparison; a file that cannot be opened gives an
// empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// 2009-12-25 14:05:33 UTC
constexpr std::int64_t kChristmas = 1261749933;

} // namespace

TEST(SyncLog, LinesAreStampedAndEndInCrLf) {
    TempRoot root;
    ScopedTimeZone tz("UTC");
    FakeClock clock(kChristmas);
    SyncLogFile log(clock);
    const std::string path = root.path() + "/sync_root.log";
    ASSERT_TRUE(log.Open(path));
    log.Write(msg::kPop3Finished);
    // The literal is split because a hex escape takes every hex digit after it, so "e" would
    // otherwise join the \x9F escape; the expected line shows that non-ASCII UTF-8 bytes pass
    // through unescaped.
    log.Write(msg::kStartingService, "K:\\Mail\\Gr\xC3\xBC\xC3\x9F"
                                     "e");
    // The argument's % signs are written unchanged, so text that may hold % has to go through "%s"
    // rather than be the format itself.
    log.Write("%s", "100% %s");
    EXPECT_EQ(ReadFile(path), "2009-12-25 14:05:33 INFO: POP3 Finished.\r\n"
                              "2009-12-25 14:05:33 INFO: Starting Sync Service on folder "
                              "K:\\Mail\\Gr\xC3\xBC\xC3\x9F"
                              "e\r\n"
                              "2009-12-25 14:05:33 100% %s\r\n");
}

// A folder below a phone whose name holds a line break and a terminal
// escape: the line stays one line, and the escape never reaches a terminal.
TEST(SyncLog, ControlCharactersOfOutsideTextAreEscaped) {
    TempRoot root;
    ScopedTimeZone tz("UTC");
    FakeClock clock(kChristmas);
    SyncLogFile log(clock);
    const std::string path = root.path() + "/sync_root.log";
    ASSERT_TRUE(log.Open(path));
    log.Write(msg::kStartingService, "\\My\nPhone\x1b[2J\r\n2009-12-25 14:05:33 FATAL: x\\Mail");
    // Backslashes stay single, while newline, carriage return and escape become printable
    // sequences, so the stamp-like text inside the argument stays within the one real line.
    EXPECT_EQ(ReadFile(path), "2009-12-25 14:05:33 INFO: Starting Sync Service on folder "
                              "\\My\\nPhone\\x1b[2J\\r\\n2009-12-25 14:05:33 FATAL: "
                              "x\\Mail\r\n");
}

TEST(SyncLog, StampIsLocalTime) {
    TempRoot root;
    ScopedTimeZone tz("Europe/Berlin");
    FakeClock clock(kChristmas);
    SyncLogFile log(clock);
    const std::string path = root.path() + "/sync_root.log";
    ASSERT_TRUE(log.Open(path));
    log.Write("%s", "x");
    // Berlin is one hour ahead of UTC in December, so 14:05:33 UTC reads 15:05:33.
    EXPECT_EQ(ReadFile(path), "2009-12-25 15:05:33 x\r\n");
}

TEST(SyncLog, EachLineIsOnDiskAtOnceAndReopenStartsEmpty) {
    TempRoot root;
    FakeClock clock(kChristmas);
    SyncLogFile log(clock);
    const std::string path = root.path() + "/sync_root.log";
    ASSERT_TRUE(log.Open(path));
    log.Write(msg::kBaseStarting);
    // The file is read while the log is still open, so the line cannot be waiting in a buffer.
    EXPECT_NE(ReadFile(path).find(msg::kBaseStarting), std::string::npos);
    log.Close();
    EXPECT_FALSE(log.IsOpen());
    log.Write(msg::kBaseStopping); // dropped, no error
    EXPECT_EQ(ReadFile(path).find(msg::kBaseStopping), std::string::npos);

    ASSERT_TRUE(log.Open(path));
    // Opening an existing log empties it.
    EXPECT_EQ(ReadFile(path), "");
    log.Write(msg::kBaseStopping);
    EXPECT_EQ(ReadFile(path).find(msg::kBaseStarting), std::string::npos);
    EXPECT_NE(ReadFile(path).find(msg::kBaseStopping), std::string::npos);
}

TEST(SyncLog, FailedCreationIsTriedFiveMoreTimesHalfASecondApart) {
    TempRoot root;
    FakeClock clock(kChristmas);
    SyncLogFile log(clock);
    EXPECT_FALSE(log.Open(root.path() + "/missing-folder/sync_root.log"));
    // One failed attempt and five retries, each retry after a 500 ms sleep that the FakeClock only
    // records.
    EXPECT_EQ(clock.Sleeps(), std::vector<unsigned>(5, 500u));
    log.Write(msg::kBaseStarting); // no log open: nothing happens
    EXPECT_FALSE(log.IsOpen());
}

TEST(SyncLog, ManyThreadsNeverInterleaveALine) {
    TempRoot root;
    // No clock is given here, so stamps are real time and the pattern below checks only their
    // shape.
    SyncLogFile log;
    const std::string path = root.path() + "/sync_root.log";
    ASSERT_TRUE(log.Open(path));
    constexpr int kThreads = 8, kLines = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i)
                log.Write("INFO: thread %d line %d %s", t, i, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
        });
    for (auto& th : threads)
        th.join();
    log.Close();

    const std::string text = ReadFile(path);
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO: thread (\d) line (\d+) x{32})");
    std::vector<int> next(kThreads, 0);
    std::size_t pos = 0;
    int count = 0;
    while (pos < text.size()) {
        const auto end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        const std::string one = text.substr(pos, end - pos);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(one, m, line)) << one;
        const int t = std::stoi(m[1]);
        // Lines of all threads mix, but each thread's line numbers must come in the order that
        // thread wrote them.
        EXPECT_EQ(std::stoi(m[2]), next[t]++); // each thread's lines in its order
        pos = end + 2;
        ++count;
    }
    // No line is lost: 8 threads times 1000 lines gives 8000.
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(SyncLog, ProcessWideLogDropsLinesWhileClosed) {
    TempRoot root;
    const std::string path = root.path() + "/sync_root.log";
    WriteSyncLog(msg::kDriveNotMounted); // before any open: no trace, no error
    ASSERT_TRUE(GetSyncLog().Open(path));
    WriteSyncLog(msg::kStoppingService, "\\Mail");
    GetSyncLog().Close();
    WriteSyncLog(msg::kDriveNotMounted);
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("INFO: Stopping service on folder \\Mail\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Drive not mounted"), std::string::npos);
}

TEST(SyncLog, LivesInTheStateFolderUnderARootOrAReadOnlyProgramFolder) {
    {
        TempRoot root;
        // With a program folder under a root, the log goes to the root's state folder, and the
        // stat check shows that folder exists afterwards.
        EXPECT_EQ(SyncLogPath(root.path() + "/bin/"), root.path() + "/state/sync_root.log");
        struct stat st;
        EXPECT_EQ(stat((root.path() + "/state").c_str(), &st), 0);
    }
    TempRoot scratch;
    const std::string prog = scratch.path() + "/prog/";
    const std::string state = scratch.path() + "/xdgstate";
    std::filesystem::create_directories(prog);
    unsetenv("KESTRUNE_ROOT");
    const char* oldState = std::getenv("XDG_STATE_HOME");
    const std::string savedState = oldState ? oldState : "";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    // Without KESTRUNE_ROOT, a writable program folder holds the log itself.
    EXPECT_EQ(SyncLogPath(prog), prog + "sync_root.log");
    // With the folder made read and execute only, the log moves to kestrune under XDG_STATE_HOME;
    // this is checked only when the process really lost write access.
    chmod(prog.c_str(), 0500);
    if (access(prog.c_str(), W_OK) != 0) { // root may write anywhere
        EXPECT_EQ(SyncLogPath(prog), state + "/kestrune/sync_root.log");
    }
    // Write permission and XDG_STATE_HOME are put back so the rest of the run sees them as before.
    chmod(prog.c_str(), 0700);
    if (oldState)
        setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}
