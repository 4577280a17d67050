// The command line of the programs beside kestrune: --help prints the usage
// and exits 0, a wrong argument prints the usage on the error output with a
// non-zero exit, and neither starts nor writes anything.
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"
#include "platform/services/ServiceFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// Runs a command line whose first word is a program of the build (offscreen,
// within 10 s), its output and error output captured.
process::RunResult RunLine(const std::vector<std::string>& line) {
    std::vector<std::string> argv{fsd::testing::BinDir() + "/" + line[0]};
    argv.insert(argv.end(), line.begin() + 1, line.end());
    process::RunOptions options;
    options.captureOut = true;
    options.captureErr = true;
    options.spawn.env = {"QT_QPA_PLATFORM=offscreen"};
    options.timeout = std::chrono::seconds(10);
    return process::RunProgram(argv, options);
}

TEST(ToolHelpTest, HelpExitsZeroAndAWrongArgumentShowsTheUsage) {
    paths::testing::TempRoot root;
    const char* const tools[] = {"kestrune-phone",  "kestrune-reg",       "kestrunefsd",
                                 "kestrunefd",      "kestrune-shell",     "kestrune-settings",
                                 "kestrune-engine", "kestrune-loopmount", "kestrunempipe"};
    for (const char* tool : tools) {
        const std::string program = fsd::testing::BinDir() + "/" + tool;
        process::RunOptions options;
        options.captureOut = true;
        options.captureErr = true;
        options.spawn.env = {"QT_QPA_PLATFORM=offscreen"};
        options.timeout = std::chrono::seconds(30);
        const std::string usage = std::string("usage: ") + tool;

        const auto help = process::RunProgram({program, "--help"}, options);
        EXPECT_EQ(help.exitCode, 0) << tool << ": " << help.err;
        EXPECT_EQ(help.out.rfind(usage, 0), 0u) << tool << ": " << help.out;
        EXPECT_TRUE(help.err.empty()) << tool << ": " << help.err;

        // A wrong argument is an error also beside --help.
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"--no-such-option"}, {"--help", "--no-such-option"}}) {
            std::vector<std::string> argv{program};
            argv.insert(argv.end(), args.begin(), args.end());
            const auto wrong = process::RunProgram(argv, options);
            EXPECT_NE(wrong.exitCode, 0) << tool << " " << args.back();
            EXPECT_NE(wrong.exitCode, -1) << tool << " did not end";
            EXPECT_NE(wrong.err.find(usage), std::string::npos) << tool << ": " << wrong.err;
        }
    }
    // The phone tool's help documents its fault rules.
    process::RunOptions options;
    options.captureOut = true;
    const auto phone =
        process::RunProgram({fsd::testing::BinDir() + "/kestrune-phone", "--help"}, options);
    for (const char* rule :
         {"fail FUNCTION", "memory-full-at K", "disconnect-at K", "ignore-cancel", "throttle",
          "no-progress", "list-error-after", "added-status"})
        EXPECT_NE(phone.out.find(rule), std::string::npos) << rule;
    // No service was started by any of it, and no settings were written.
    EXPECT_FALSE(services::ServiceLockHolder("kestrunefsd"));
    EXPECT_FALSE(services::ServiceLockHolder("kestrunefd"));
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/config/hkcu.db"));
}

// Options a command does not take, that lack their value or whose value is
// out of range, are refused as a wrong command line: never taken as a path,
// never a silent success, never a service started with an unbounded wait.
TEST(ToolHelpTest, AWrongOrIncompleteOptionIsAWrongCommandLine) {
    paths::testing::TempRoot root;
    const std::vector<std::vector<std::string>> lines = {
        {"kestrune-shell", "--no-launch", "menu", "S:\\Phone\\C\\a.jpg", "--invoke"},
        {"kestrune-shell", "--no-launch", "menu", "S:\\Phone\\C\\a.jpg", "--invoke", ""},
        {"kestrune-shell", "--no-launch", "menu", "S:\\Phone\\C\\a.jpg", "--pictures", "m.png"},
        {"kestrune-shell", "--no-launch", "overlay", "S:\\Phone\\C\\a.jpg", "--picture"},
        {"kestrune-shell", "--no-launch", "overlay", "--picture", "", "S:\\Phone\\C\\a.jpg"},
        {"kestrune-shell", "--no-launch", "menu", "S:\\Phone\\C\\a.jpg", "--picture", ""},
        {"kestrune-shell", "--no-launch", "props", "S:\\Phone\\C\\a.jpg", "--picture", ""},
        {"kestrune-shell", "--no-launch", "overlay", "S:\\Phone\\C\\a.jpg", "--picture",
         root.path() + "/o.png"},
        {"kestrune-shell", "--no-launch", "props", "S:\\Phone\\C\\a.jpg", "--page", "one",
         "--print"},
        {"kestrune-shell", "--no-launch", "props", "S:\\Phone\\C\\a.jpg", "--page", "-1",
         "--print"},
        {"kestrunefsd", "-f", "--silence-ms", "99999999999999999999"},
        {"kestrunefsd", "-f", "--silence-ms", "3600001"},
        {"kestrunefd", "--fuse2fs", ""},
        {"kestrunefd", "--kestrunefsd", ""},
        {"kestrunefd", "--attach", ""},
        {"kestrunefd", "--attach", "floppy"},
        {"kestrunefd", "--attach", "kernel,fuse2fs,kernel"},
        {"kestrunefd", "--attach", "kernel,"},
        {"kestrune-loopmount", "--way", "floppy", root.path() + "/a.img", root.path()},
        // The image comes open as descriptor 3, never by its name alone.
        {"kestrune-loopmount", "--way", "kernel", root.path() + "/a.img", root.path()},
    };
    for (const auto& line : lines) {
        const auto run = RunLine(line);
        std::string shown;
        for (const auto& a : line)
            shown += a + " ";
        EXPECT_EQ(run.exitCode, 2) << shown << run.out << run.err;
        EXPECT_NE(run.err.find("usage: " + line[0]), std::string::npos) << shown << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/o.png"));
    EXPECT_FALSE(services::ServiceLockHolder("kestrunefsd"));
    EXPECT_FALSE(services::ServiceLockHolder("kestrunefd"));
}

// A wrong command line says what was wrong before the usage, and is exit 2;
// kestrune's own exit code for a line it does not know is E_FAIL's, whose
// low byte (5) the shell sees.
TEST(ToolHelpTest, AWrongCommandLineSaysWhatWasWrong) {
    paths::testing::TempRoot root;
    const struct {
        std::vector<std::string> line;
        std::string said;
        int exitCode;
    } cases[] = {
        {{"kestrune-phone", "bogus"}, "kestrune-phone: unknown command 'bogus'", 2},
        {{"kestrune-phone"}, "kestrune-phone: no command given", 2},
        {{"kestrune-phone", "create", "P1"}, "kestrune-phone: create: --name NAME is missing", 2},
        {{"kestrune-phone", "create", "P1", "--name"},
         "kestrune-phone: create: --name needs a value",
         2},
        {{"kestrune-phone", "attach"}, "kestrune-phone: attach: no SERIAL given", 2},
        {{"kestrune-phone", "fault", "P1"}, "kestrune-phone: fault: no RULE given", 2},
        {{"kestrune-shell", "bogus"}, "kestrune-shell: unknown command 'bogus'", 2},
        {{"kestrune-shell", "--bogus"}, "kestrune-shell: unknown option '--bogus'", 2},
        {{"kestrune-shell"}, "kestrune-shell: no command given", 2},
        {{"kestrune-shell", "register"}, "kestrune-shell: register: no LIBRARY given", 2},
        {{"kestrune-shell", "--no-launch", "menu", "K:\\a", "--invoke"},
         "kestrune-shell: menu: --invoke needs a value",
         2},
        {{"kestrune-shell", "--no-launch", "overlay"}, "kestrune-shell: overlay: no PATH given", 2},
        {{"kestrune-shell", "--no-launch", "props", "K:\\a", "--page", "one"},
         "kestrune-shell: props: --page needs a page number, not 'one'",
         2},
        {{"kestrunefsd", "bogus"}, "kestrunefsd: unexpected argument 'bogus'", 2},
        {{"kestrunefsd", "--bogus"}, "kestrunefsd: unknown option '--bogus'", 2},
        {{"kestrunefsd", "--mount"}, "kestrunefsd: --mount needs a value", 2},
        {{"kestrunefsd", "--mount", "/m"}, "kestrunefsd: --backing and --mount go together", 2},
        {{"kestrune", "--bogus"}, "kestrune: unknown command line: --bogus", 5},
    };
    for (const auto& c : cases) {
        const auto run = RunLine(c.line);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.said << "\n" << run.err;
        EXPECT_EQ(run.err.rfind(c.said + "\n", 0), 0u) << run.err;
        const std::string usage =
            c.line[0] == "kestrune" ? "Usage: kestrune" : "usage: " + c.line[0];
        EXPECT_NE(run.err.find(usage), std::string::npos) << run.err;
    }
    EXPECT_FALSE(services::ServiceLockHolder("kestrunefsd"));
}

// Without any display the property pages still work (they are drawn off
// screen) and their window is refused with a message: no abort, no window
// nobody can close.
TEST(ToolHelpTest, ThePropertyPagesNeedNoDisplay) {
    paths::testing::TempRoot root;
    process::RunOptions options;
    options.captureOut = true;
    options.captureErr = true;
    options.spawn.env = {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="};
    options.timeout = std::chrono::seconds(30);
    const std::string shell = fsd::testing::BinDir() + "/kestrune-shell";
    const auto print = process::RunProgram(
        {shell, "--no-launch", "props", "S:\\Phone\\C\\a.jpg", "--print"}, options);
    EXPECT_EQ(print.exitCode, 1) << print.err;
    EXPECT_NE(print.err.find("no property pages for the selection"), std::string::npos)
        << print.err;
    const auto window =
        process::RunProgram({shell, "--no-launch", "props", "S:\\Phone\\C\\a.jpg"}, options);
    EXPECT_EQ(window.exitCode, 1) << window.err;
    EXPECT_NE(window.err.find("no display to show the property sheet on"), std::string::npos)
        << window.err;
}

// A registration kestrune cannot write fails with a message that names it.
TEST(ToolHelpTest, AFailedRegistrationSaysSo) {
    paths::testing::TempRoot root;
    // A file where the activation folder's parent must be.
    ASSERT_TRUE(std::filesystem::create_directories(root.path() + "/data"));
    std::ofstream(root.path() + "/data/dbus-1") << "not a folder\n";
    process::RunOptions options;
    options.captureOut = true;
    options.captureErr = true;
    options.spawn.env = {"QT_QPA_PLATFORM=offscreen"};
    options.timeout = std::chrono::seconds(30);
    const auto run =
        process::RunProgram({fsd::testing::BinDir() + "/kestrune", "/RegServer"}, options);
    EXPECT_NE(run.exitCode, 0) << run.err;
    EXPECT_NE(run.exitCode, -1) << "kestrune did not end";
    EXPECT_NE(run.err.find("kestrune: RegServer failed"), std::string::npos) << run.err;
}

} // namespace
} // namespace kestrune
