// The command line of the programs beside kestrune: --help prints the usage
// and exits 0, a wrong argument prints the usage on the error output with a
// non-zero exit, and neither starts anything.
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"
#include "platform/services/ServiceFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune {
namespace {

TEST(ToolHelpTest, HelpExitsZeroAndAWrongArgumentShowsTheUsage) {
    paths::testing::TempRoot root;
    const char* const tools[] = {"kestrune-phone", "kestrune-reg", "kestrunefsd", "kestrunefd",
                                 "kestrune-shell"};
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
    // No service was started by any of it.
    EXPECT_FALSE(services::ServiceLockHolder("kestrunefsd"));
    EXPECT_FALSE(services::ServiceLockHolder("kestrunefd"));
}

} // namespace
} // namespace kestrune
