// The engine killed (SIGKILL) while the phone deletes or renames an item
// for the user: whether the phone did it is unknown, so the user's call
// fails with an I/O error and the drive keeps the item as it was. Done on
// the drive alone, the delete would be reported as done and then undone by
// the next listing, and the rename would leave the item under both names.
#include <chrono>
#include <string>

#include "kestrune/app/engine/testing/DriveTable.h"
#include "platform/fsd/testing/FsdTestSupport.h"

namespace kestrune::testing {
namespace {

using fsd::testing::ReadFile;

// The phone holds up calls of function; command runs on the drive and is
// killed with the engine while it waits for the phone. The command must
// fail with an I/O error; then the engine starts again.
TableStep KillTheEngineDuring(std::string function, std::string command) {
    return [function, command](DriveTableTest& t) {
        ASSERT_TRUE(t.StartEngineProgram());
        ASSERT_NO_FATAL_FAILURE(t.WaitUntilServed());
        const std::string result = t.MountRoot(DriveTableTest::kSerialP) + "/../../../result";
        t.SetFaults("stall " + function + " seconds=60\n");
        t.ShellInBackground(command + " 2>" + Quote(result) + "; echo \"exit $?\" >>" +
                            Quote(result));
        // The engine waits on the phone's call once the call has begun: the
        // command's operation is in its hands.
        ASSERT_TRUE(t.WaitForStall(function));
        t.SetFaults("");
        t.KillEngineProgram();
        t.WaitBackground(std::chrono::seconds(30));
        const std::string said = ReadFile(result);
        EXPECT_NE(said.find("Input/output error"), std::string::npos) << said;
        EXPECT_EQ(said.find("exit 0"), std::string::npos) << said;
        t.RestartEngine();
    };
}

// A new file written on the drive: the engine is killed while the phone
// takes the file's first content, after the create made the empty file
// there; then the engine starts again.
TableStep KillTheEngineDuringAFirstUpload(std::string command) {
    return [command](DriveTableTest& t) {
        ASSERT_TRUE(t.StartEngineProgram());
        ASSERT_NO_FATAL_FAILURE(t.WaitUntilServed());
        t.SetFaults("stall CONACopyFile seconds=60\n");
        t.ShellInBackground(command);
        ASSERT_TRUE(t.WaitForStall("CONACopyFile"));
        t.SetFaults("");
        t.KillEngineProgram();
        t.WaitBackground(std::chrono::seconds(30));
        t.RestartEngine();
    };
}

const DriveCase kEngineDiesMidOperation[] = {
    // The drive's content reaches the phone's empty file at the next
    // listing: nothing of the phone's is lost by it.
    {.name = "FirstUploadCutShortGoesUpWithTheNextListing",
     .phone = {{"b.txt", "beta"}},
     .steps = {KillTheEngineDuringAFirstUpload("printf content > \"$M/new.txt\""), Reopen(),
               Reopen()},
     .both = {{"b.txt", "beta"}, {"new.txt", "content"}}},
    // The engine ended after the phone made the empty files of two new
    // drive files and before their content or records followed (as a
    // SIGKILL in a stream of requests leaves them): their content goes up
    // with the next listing.
    {.name = "EmptyPhoneFilesOfUnsentDriveFilesTakeTheirContent",
     .phone = {{"b.txt", "beta"}},
     .steps = {EngineGone(),
               Sh("printf same > \"$M/same.txt\" && touch -d @1700000100 \"$M/same.txt\" && "
                  "printf later > \"$M/later.txt\" && touch -d @1700000105 \"$M/later.txt\""),
               PhonePut("same.txt", "", 1700000100), PhonePut("later.txt", "", 1700000100),
               Restart(), Reopen()},
     .both = {{"b.txt", "beta"}, {"later.txt", "later"}, {"same.txt", "same"}}},
    {.name = "DeleteFailsAndTheFileStays",
     .phone = {{"a.txt", "alpha"}, {"b.txt", "beta"}},
     .steps = {KillTheEngineDuring("CONADeleteFile", "rm \"$M/a.txt\""), Reopen(), Reopen()},
     .both = {{"a.txt", "alpha"}, {"b.txt", "beta"}}},
    {.name = "RenameFailsAndLeavesNoCopy",
     .phone = {{"a.txt", "alpha"}, {"b.txt", "beta"}},
     .steps = {KillTheEngineDuring("CONARenameFile", "mv \"$M/a.txt\" \"$M/c.txt\""), Reopen(),
               Reopen()},
     .both = {{"a.txt", "alpha"}, {"b.txt", "beta"}}},
    {.name = "FolderRemoveFailsAndTheFolderStays",
     .phone = {{"Dir/", ""}, {"b.txt", "beta"}},
     .steps = {KillTheEngineDuring("CONADeleteFolder", "rmdir \"$M/Dir\""), Reopen(), Reopen()},
     .both = {{"Dir/", ""}, {"b.txt", "beta"}}},
    {.name = "FolderRenameFailsAndLeavesNoCopy",
     .phone = {{"Dir/x.txt", "x"}},
     .steps = {KillTheEngineDuring("CONARenameFolder", "mv \"$M/Dir\" \"$M/Dir2\""), Reopen(),
               Reopen("Dir"), Reopen()},
     .both = {{"Dir/x.txt", "x"}}},
};

INSTANTIATE_TEST_SUITE_P(EngineDiesMidOperation, DriveTableTest,
                         ::testing::ValuesIn(kEngineDiesMidOperation), CaseName);

} // namespace
} // namespace kestrune::testing
