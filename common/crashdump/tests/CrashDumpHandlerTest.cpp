/*
 * Unit tests for the crash dump handler's helpers (dump name expansion, message texts, folder
 * choice) and for CrashDumpFilter itself, run inside the test process. The filter tests configure
 * the handler through CrashDumpSetup with a fixed clock and a message box that only records. They
 * then raise SIGUSR2 on the test thread, and the signal handler calls the filter with
 * EXCEPTION_POINTERS built from the signal's siginfo and context. Each fixture test works in a
 * per-process folder under KESTRUNE_TEST_TMP or /tmp, and TearDown hands the handler an empty
 * setup so that no configuration reaches the next test.
 */
#include "common/crashdump/CrashDumpHandler.h"
#include "platform/crashdump/CrashBox.h"
#include "platform/crashdump/testing/MinidumpReader.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::crashdump;

namespace {

// Expands pattern into a 128-byte stack buffer through FixedText and copies the result out as a
// std::string before buf goes out of scope.
std::string Expand(const char* pattern, const LocalTime& t) {
    char buf[128];
    FixedText out(buf, sizeof buf);
    ExpandDumpName(pattern, t, out);
    return out.c_str();
}

// 2024-03-05 07:08:09 UTC; the tests run their clock in UTC.
std::time_t FixedClock() {
    return 1709622489;
}

// Holds what the last recorded message box received and how many boxes were shown; RunFilter
// resets it, so shown counts the boxes of one filter run.
struct Box {
    std::string text, caption;
    UINT flags = 0;
    int shown = 0;
};
Box g_box;
// Installed as setup.box by Configure, so the filter's message lands in g_box rather than on
// screen; each call increments shown.
void RecordBox(const char* text, const char* caption, UINT flags) {
    g_box.text = text;
    g_box.caption = caption;
    g_box.flags = flags;
    ++g_box.shown;
}

// -1 means the filter was never reached; a run in which the handler does not fire leaves it there.
LONG g_result = -1;
// Builds EXCEPTION_POINTERS from the signal's siginfo and ucontext, which the filter reads for the
// exception code and registers, and stores its verdict for RunFilter.
void FilterHandler(int, siginfo_t* info, void* context) {
    EXCEPTION_POINTERS pointers{info, static_cast<ucontext_t*>(context)};
    g_result = CrashDumpFilter(&pointers);
}

// Runs the filter as the crash handler would, on a signal of this thread.
LONG RunFilter() {
    // Both globals are reset first, so a value left by an earlier run cannot pass for this one's.
    g_result = -1;
    g_box = Box{};
    struct sigaction sa {
    }, old{};
    sa.sa_sigaction = FilterHandler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    // The previous SIGUSR2 action is saved and restored after the raise, so the test handler is
    // installed only for this call.
    sigaction(SIGUSR2, &sa, &old);
    // raise delivers the signal to the calling thread before it returns, so g_result is already
    // set when it is read.
    raise(SIGUSR2);
    sigaction(SIGUSR2, &old, nullptr);
    return g_result;
}

class CrashDumpFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With TZ set to UTC, local time equals FixedClock's UTC time, so the dump name is
        // predictable: kestrunempipe_problem20240305070809.dmp.
        setenv("TZ", "UTC", 1);
        tzset();
        const char* base = std::getenv("KESTRUNE_TEST_TMP");
        dir_ = std::filesystem::path(base && *base ? base : "/tmp") /
               ("crashfilter-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        // An empty setup returns the handler to its unconfigured state, the state
        // DoesNothingBeforeInstallation checks.
        ConfigureCrashDump(CrashDumpSetup{});
    }
    void Configure(const CrashDumpProgram& program, const std::string& folder) {
        CrashDumpSetup setup;
        setup.program = &program;
        setup.folder = folder;
        setup.clock = FixedClock;
        setup.box = RecordBox;
        ConfigureCrashDump(setup);
    }
    std::filesystem::path dir_;
};

} // namespace

TEST(CrashDumpName, ExpandsTheLocalTime) {
    const LocalTime t{2024, 3, 5, 7, 8, 9};
    EXPECT_EQ(Expand(kKestrunempipeCrashDump.dumpNamePattern, t),
              "kestrunempipe_problem20240305070809.dmp");
    EXPECT_EQ(Expand(kKestruneCrashDump.dumpNamePattern, t), "kestrune_problem20240305070809.dmp");
    // Years below 1000 are zero-padded to four digits.
    EXPECT_EQ(Expand("%Y-%m-%d %H:%M:%S", LocalTime{987, 12, 31, 23, 59, 58}),
              "0987-12-31 23:59:58");
    // %% gives one percent sign, while an unknown specifier and a trailing lone % are copied
    // unchanged.
    EXPECT_EQ(Expand("100%% %q %", t), "100% %q %");
}

TEST(CrashDumpText, ProgramsKeepTheirTexts) {
    EXPECT_EQ(CrashDumpCaption(kKestruneCrashDump), "Kestrune Critical Error");
    EXPECT_EQ(CrashDumpCaption(kKestrunempipeCrashDump), "Kestrune Mail Feed Critical Error");
    const std::string k = CrashDumpSuccessText(kKestruneCrashDump);
    const std::string m = CrashDumpSuccessText(kKestrunempipeCrashDump);
    EXPECT_EQ(k.rfind("A critical error has occured and Kestrune will be terminated. We will fix "
                      "this as soon as possible.\n",
                      0),
              0u);
    EXPECT_EQ(m.rfind("A critical error has occured and Kestrune Mail Feed will be terminated.", 0),
              0u);
    for (const std::string& text : {k, m}) {
        EXPECT_NE(text.find("'%s'"), std::string::npos);
        // find and rfind agree only when %s occurs at most once, and the check above ensures it
        // occurs at least once.
        EXPECT_EQ(text.find("%s"), text.rfind("%s")); // one path only
        EXPECT_NE(text.find(".\n\nThank you very much, your Kestrune Team"), std::string::npos);
    }

    char buf[256];
    FixedText out(buf, sizeof buf);
    FormatCrashText(kDumpSaveFailedText, "/x/kestrune_problem20240305070809.dmp", 5, out);
    EXPECT_STREQ(out.c_str(),
                 "Failed to save dump file to '/x/kestrune_problem20240305070809.dmp' (error 5)");
}

TEST(CrashDumpFolder, ProgramFolderWhenWritableElseStateFolder) {
    // A writable program folder wins and gets a trailing slash if it lacks one; otherwise the
    // state folder is used, also slash-terminated.
    EXPECT_EQ(ChooseDumpFolder("/opt/kestrune/", true, "/s"), "/opt/kestrune/");
    EXPECT_EQ(ChooseDumpFolder("/opt/kestrune", true, "/s"), "/opt/kestrune/");
    EXPECT_EQ(ChooseDumpFolder("/opt/kestrune/", false, "/home/u/.local/state/kestrune"),
              "/home/u/.local/state/kestrune/");
}

TEST_F(CrashDumpFilterTest, WritesTheDumpPrivatelyAndTellsWhereItIs) {
    const std::string folder = dir_.string() + "/";
    const std::string path = folder + "kestrunempipe_problem20240305070809.dmp";
    // A stale readable file of the same name is replaced and made private.
    std::ofstream(path) << "old";
    // 0644 makes the stale file readable by others, so the 0600 check below shows that the filter
    // set the mode itself.
    chmod(path.c_str(), 0644);
    Configure(kKestrunempipeCrashDump, folder);

    EXPECT_EQ(RunFilter(), EXCEPTION_EXECUTE_HANDLER);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    minidump::testing::ParsedDump dump;
    std::string error;
    ASSERT_TRUE(minidump::testing::ParseMinidumpFile(path, dump, error)) << error;
    EXPECT_EQ(dump.exception.ExceptionRecord.ExceptionCode, static_cast<DWORD>(SIGUSR2));
    // Exactly one entry: the dump replaced the stale file of the same name and left nothing beside
    // it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);

    EXPECT_EQ(g_box.shown, 1);
    EXPECT_EQ(g_box.caption, "Kestrune Mail Feed Critical Error");
    EXPECT_EQ(g_box.flags, MB_SYSTEMMODAL | MB_ICONERROR);
    EXPECT_NE(g_box.text.find("dump report '" + path + "' to"), std::string::npos) << g_box.text;
    // No %s left means the path was filled into the success text.
    EXPECT_EQ(g_box.text.find("%s"), std::string::npos);
}

TEST_F(CrashDumpFilterTest, FailureToCreateTheDumpIsShownWithItsError) {
    std::ofstream(dir_ / "plain-file") << "x";
    struct Case {
        std::string folder;
        long error;
    };
    const Case cases[] = {
        {dir_.string() + "/missing/", 3},    // no such folder: path not found
        {dir_.string() + "/plain-file/", 3}, // a file where the folder should be
        {std::string(5000, 'a') + "/", 206}, // a path too long for any buffer
    };
    // Configure runs again for each case, and RunFilter resets g_box, so each case checks only its
    // own message.
    for (const Case& c : cases) {
        Configure(kKestruneCrashDump, c.folder);
        // With no dump written, the filter passes the crash on, yet it still shows a box naming
        // the path and the error.
        EXPECT_EQ(RunFilter(), EXCEPTION_CONTINUE_SEARCH);
        EXPECT_EQ(g_box.caption, "Kestrune Critical Error");
        const std::string expected = "' (error " + std::to_string(c.error) + ")";
        EXPECT_EQ(g_box.text.rfind("Failed to save dump file to '", 0), 0u) << g_box.text;
        EXPECT_NE(g_box.text.find(expected), std::string::npos) << g_box.text;
    }
}

TEST_F(CrashDumpFilterTest, DoesNothingBeforeInstallation) {
    ConfigureCrashDump(CrashDumpSetup{});
    EXPECT_EQ(RunFilter(), EXCEPTION_CONTINUE_SEARCH);
    // No box either: an unconfigured filter neither writes a dump nor shows a message.
    EXPECT_EQ(g_box.shown, 0);
}
