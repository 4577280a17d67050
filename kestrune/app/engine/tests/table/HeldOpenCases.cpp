// A program holds files open for writing on the drive (an editor, a
// download, a log) while something else changes around them: their folder
// is renamed, or kestrune starts afresh. What the program writes through
// those handles reaches the phone when it closes them, without waiting for
// anyone to list the folder again.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "kestrune/app/engine/testing/DriveTable.h"

namespace kestrune::testing {
namespace {

// A shell holds Docs/a.txt (known to the phone) open for appending and
// Docs/n.txt (made by it) open for writing, writes through both, and waits
// on a pipe; meanwhile the engine starts afresh. Then it writes again and
// closes both.
TableStep WriteAcrossAnEngineRestart() {
    return [](DriveTableTest& t) {
        const std::string root = std::getenv("KESTRUNE_ROOT");
        ASSERT_EQ(::mkfifo((root + "/opened").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo((root + "/go").c_str(), 0600), 0);
        t.ShellInBackground(
            "exec 8>>\"$M/Docs/a.txt\" 9>\"$M/Docs/n.txt\" && printf ' before' >&8 && "
            "printf 'new before' >&9 && echo >\"$KESTRUNE_ROOT/opened\" && "
            "read go <\"$KESTRUNE_ROOT/go\" && printf ' after' >&8 && printf ' after' >&9 && "
            "exec 8>&- 9>&-");
        std::string errors;
        ASSERT_EQ(t.Shell("read opened <\"$KESTRUNE_ROOT/opened\"", &errors), 0) << errors;
        t.RestartEngineHere();
        ASSERT_EQ(t.Shell("echo >\"$KESTRUNE_ROOT/go\"", &errors), 0) << errors;
        t.WaitBackground(std::chrono::seconds(30));
    };
}

const DriveCase kHeldOpen[] = {
    // Both handles outlive a rename of their folder (A to B, then B to C for
    // the second): the phone's C holds every byte written, as the drive's.
    {.name = "WritesThroughHandlesOpenAcrossAFolderRenameReachThePhone",
     .phone = {{"A/keep.txt", "keep"}},
     .steps = {Sh("exec 8>>\"$M/A/keep.txt\" 9>\"$M/A/new.txt\" && printf ' more' >&8 && "
                  "printf one >&9 && mv \"$M/A\" \"$M/B\" && printf ' two' >&9 && "
                  "exec 9>&- && printf ' again' >&8 && mv \"$M/B\" \"$M/C\" && exec 8>&-")},
     .both = {{"C/", ""}, {"C/keep.txt", "keep more again"}, {"C/new.txt", "one two"}}},

    {.name = "WritesThroughHandlesOpenAcrossAnEngineRestartReachThePhone",
     .phone = {{"Docs/a.txt", "a"}},
     .steps = {WriteAcrossAnEngineRestart()},
     .both = {{"Docs/", ""}, {"Docs/a.txt", "a before after"}, {"Docs/n.txt", "new before after"}}},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(HeldOpen, DriveTableTest, ::testing::ValuesIn(kHeldOpen), CaseName);

} // namespace kestrune::testing
