/*
 * Tests the crash helper's command line through RunCrashBox with a sink that records what it was
 * asked to show, and tests ShowCrashBox end to end by redirecting standard error into a temporary
 * file. The second test needs KESTRUNE_BIN_DIR to point at the built helper, and checks that the
 * same two lines appear both through the helper and when no helper can be prepared.
 */
#include "platform/crashdump/CrashBox.h"
#include "platform/crashdump/crashbox/CrashBoxSink.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::crashdump;

namespace {

// Keeps only the last message shown and counts how many times Show was called.
struct RecordingSink : ICrashBoxSink {
    std::string caption, text;
    unsigned flags = 0;
    int shown = 0;
    void Show(const std::string& c, const std::string& t, unsigned f) override {
        caption = c;
        text = t;
        flags = f;
        ++shown;
    }
};

int RunHelper(std::vector<const char*> args, RecordingSink& sink, std::string& err) {
    // Supplies argv[0] so that the test arguments start at index 1, as RunCrashBox expects.
    args.insert(args.begin(), "kestrune-crashbox");
    std::ostringstream e;
    const int rc = RunCrashBox(static_cast<int>(args.size()), args.data(), sink, e);
    err = e.str();
    return rc;
}

// Runs fn with standard error sent to a file and returns what was written.
template <typename Fn> std::string CaptureStderr(Fn fn) {
    char path[] = "/tmp/crashbox-errXXXXXX";
    const int fd = mkstemp(path);
    // Saves the real standard error so it can be put back after fn has written to the file.
    const int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    fn();
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(fd);
    std::ifstream f(path);
    std::string out((std::istreambuf_iterator<char>(f)), {});
    unlink(path);
    return out;
}

} // namespace

TEST(CrashBox, HelperCommandLine) {
    RecordingSink sink;
    std::string err;
    EXPECT_EQ(RunHelper({"--flags", "0x1010", "Caption", "Text\nline 2"}, sink, err), 0);
    EXPECT_EQ(sink.caption, "Caption");
    EXPECT_EQ(sink.text, "Text\nline 2");
    EXPECT_EQ(sink.flags, 0x1010u);
    EXPECT_EQ(RunHelper({"Caption only"}, sink, err), 2);
    EXPECT_EQ(RunHelper({"--flags", "x", "C", "T"}, sink, err), 2);
    EXPECT_EQ(RunHelper({"--flags"}, sink, err), 2);
    EXPECT_EQ(RunHelper({"C", "T", "extra"}, sink, err), 2);
    // Only the first call was valid, so the sink was shown once, and err holds the last call's
    // usage message.
    EXPECT_EQ(sink.shown, 1);
    EXPECT_NE(err.find("usage"), std::string::npos);
}

TEST(CrashBox, ShownByTheHelperProgramOrOnStandardError) {
    const char* bin = std::getenv("KESTRUNE_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    const std::string helper = std::string(bin) + "/" + kCrashBoxProgram;
    ASSERT_TRUE(PrepareCrashBox(helper.c_str()));
    std::string out = CaptureStderr(
        [] { ShowCrashBox("The text", "The caption", MB_SYSTEMMODAL | MB_ICONERROR); });
    EXPECT_EQ(out, "The caption\nThe text\n");

    // No helper: the same lines, written by the caller itself.
    EXPECT_FALSE(PrepareCrashBox("/nonexistent/kestrune-crashbox"));
    out = CaptureStderr([] { ShowCrashBox("The text", "The caption", MB_ICONERROR); });
    EXPECT_EQ(out, "The caption\nThe text\n");
}
