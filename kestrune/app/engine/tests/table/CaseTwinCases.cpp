// Names that differ in letter case only: the drive keeps them apart, the
// phone takes them for one. Twins made while no engine ran never go up over
// each other, and stay on the drive as they are, marked as not sent; a new
// name whose twin only the phone holds (in a folder not listed again yet) is
// refused and leaves nothing behind. And the engine killed in the middle of
// putting a new copy in place of the phone's old one: after a restart the
// new content reaches the phone under its name.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/app/engine/testing/DriveTable.h"
#include "kestrune/core/status/TransferNames.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kT0 = 1'700'000'000; // the cases' T0

// The commands run while no engine serves the drive (kestrunefsd alone
// serves it, as after the service ended); then the engine starts again and
// lists the phone's memory folder.
TableStep WhileNoEngineRuns(std::vector<std::string> commands) {
    return [commands](DriveTableTest& t) {
        ASSERT_TRUE(t.StartEngineProgram());
        t.KillEngineProgram();
        for (const std::string& command : commands) {
            std::string errors;
            EXPECT_EQ(t.Shell(command, &errors), 0) << command << "\n" << errors;
        }
        t.RestartEngine();
    };
}

// The item is on the drive, outside synchronisation and marked as not sent.
void ExpectHeld(DriveTableTest& t, const std::string& path, bool folder) {
    const SyncRecord r = t.Record(path, folder);
    EXPECT_EQ(r.Kind, folder ? SyncRecordKind::MobileFolder : SyncRecordKind::MobileFile) << path;
    EXPECT_EQ(r.SyncOff, 1u) << path;
    EXPECT_NE(r.Status, SyncRecordStatus::Ok) << path;
    if (!folder) {
        EXPECT_EQ(r.LocalChanged, 1u) << path;
    }
}

// The names in the phone's memory folder.
std::vector<std::string> PhoneNames(DriveTableTest& t, const std::string& folder = "") {
    std::vector<std::string> names;
    std::error_code ec;
    const std::string root =
        t.PhoneRoot(DriveTableTest::kSerialP) + (folder.empty() ? "" : "/" + folder);
    for (const auto& e : fs::directory_iterator(root, ec)) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

int TransferNameCount(const std::vector<std::string>& names) {
    int n = 0;
    for (const std::string& name : names) {
        n += IsTransferName(name) ? 1 : 0;
    }
    return n;
}

bool Holds(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

// Waits (bounded) until the phone's folder shows the moment between the
// old copy of name moved aside and the new one renamed in: name is gone,
// transfers (or more) files under temporary names are there.
bool WaitForTheMomentBetween(DriveTableTest& t, const std::string& folder, const std::string& name,
                             int transfers) {
    for (int i = 0; i < 600; ++i) {
        const std::vector<std::string> names = PhoneNames(t, folder);
        if (!Holds(names, name) && TransferNameCount(names) >= transfers) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// mv -f b.txt a.txt while the phone's rename of b.txt onto a.txt stalls:
// the phone's a.txt is moved aside by then. kill -9 of the engine there;
// the mv fails, and the drive keeps both names as they were.
TableStep KillEngineBetweenAsideAndRenameIn() {
    return [](DriveTableTest& t) {
        ASSERT_TRUE(t.StartEngineProgram());
        ASSERT_NO_FATAL_FAILURE(t.WaitUntilServed());
        t.SetFaults("stall CONARenameFile path=*\\b.txt seconds=60\n");
        t.ShellInBackground("mv -f \"$M/b.txt\" \"$M/a.txt\"");
        ASSERT_TRUE(WaitForTheMomentBetween(t, "", "a.txt", 1)) << "no rename under way";
        EXPECT_TRUE(Holds(PhoneNames(t), "b.txt"));
        t.SetFaults("");
        t.KillEngineProgram();
        t.WaitBackground(std::chrono::seconds(30));
        t.RestartEngine();
    };
}

// An edit made while no engine served the drive goes up by itself once the
// engine program starts (its folder is synchronised as a listing would);
// the phone's second rename of the upload (its copy onto the file's name,
// after the old copy was moved aside) stalls, and the engine is killed
// there.
TableStep KillEngineBetweenAsideAndUploadIn() {
    return [](DriveTableTest& t) {
        t.StopServing();
        std::string errors;
        ASSERT_EQ(t.Shell("printf edited > \"$M/Sub/up.txt\"", &errors), 0) << errors;
        t.SetFaults("stall CONARenameFile path=*.kestrune-part* nth=2 seconds=60\n");
        ASSERT_TRUE(t.StartEngineProgram());
        ASSERT_TRUE(WaitForTheMomentBetween(t, "Sub", "up.txt", 2)) << "no upload under way";
        t.SetFaults("");
        t.KillEngineProgram();
        t.RestartEngine();
    };
}

const DriveCase kCaseTwins[] = {
    // Both twins new: the first in byte order goes, the other stays; later
    // listings keep it so.
    {.name = "TwinsMadeWhileNoEngineRanGoUpOnce",
     .phone = {{"a.txt", "alpha"}},
     .steps = {WhileNoEngineRuns({"printf one > \"$M/Notes.txt\"", "printf two > \"$M/notes.txt\"",
                                  "mkdir \"$M/Dir\" \"$M/dir\"", "printf x > \"$M/Dir/x.txt\"",
                                  "printf y > \"$M/dir/y.txt\""}),
               Reopen(), Reopen("Dir"), Reopen("dir"), Reopen(), Reopen("Dir"), Reopen("dir")},
     .both = {{"a.txt", "alpha"}, {"Notes.txt", "one"}, {"Dir/x.txt", "x"}},
     .driveOnly = {{"notes.txt", "two"}, {"dir/y.txt", "y"}},
     .log = {"SYNC: Case twin: X:\\P\\Phone memory\\notes.txt is not sent to the phone, which "
             "holds Notes.txt",
             "SYNC: Case twin: X:\\P\\Phone memory\\dir is not sent to the phone, which holds Dir"},
     .check =
         [](DriveTableTest& t) {
             ExpectHeld(t, "notes.txt", false);
             ExpectHeld(t, "dir", true);
         }},
    // The phone holds the other spelling already.
    {.name = "TwinOfAPhoneItemMadeWhileNoEngineRanStaysOnTheDrive",
     .phone = {{"Notes.txt", "phone"}, {"Album/p.jpg", "p"}},
     .steps = {WhileNoEngineRuns({"printf mine > \"$M/NOTES.TXT\"", "mkdir \"$M/album\"",
                                  "printf q > \"$M/album/q.jpg\""}),
               Reopen(), Reopen("Album"), Reopen("album"), Reopen()},
     .both = {{"Notes.txt", "phone"}, {"Album/p.jpg", "p"}},
     .driveOnly = {{"NOTES.TXT", "mine"}, {"album/q.jpg", "q"}},
     .log = {"NOTES.TXT is not sent to the phone, which holds Notes.txt"},
     .check = [](DriveTableTest& t) { ExpectHeld(t, "NOTES.TXT", false); }},
    // A rename in letter case only, tried while no engine ran: the phone's
    // file is not renamed away without the phone, and stays under its own
    // spelling on both sides.
    {.name = "CaseOnlyRenameWhileNoEngineRanKeepsThePhoneFile",
     .phone = {{"Report.txt", "report"}},
     .steps = {EngineGone(), ShFails("mv \"$M/Report.txt\" \"$M/report.txt\"", "Permission denied"),
               Restart(), Reopen(), Reopen()},
     .both = {{"Report.txt", "report"}}},
    // Put on the phone after the drive listed its folder: the phone's answer
    // refuses the twins, and the drive keeps nothing of them. A folder of
    // exactly the phone's name is the phone's folder.
    {.name = "TwinOnlyThePhoneHoldsIsRefused",
     .phone = {{"a.txt", "alpha"}},
     .steps = {PhonePut("Album/p.jpg", "p", kT0), PhonePut("Memo.txt", "memo", kT0),
               PhonePut("Box/b.txt", "b", kT0), ShFails("mkdir \"$M/album\"", "File exists"),
               ShFails("mkdir \"$M/MEMO.txt\"", "File exists"),
               ShFails("printf x > \"$M/memo.TXT\"", "File exists"),
               ShFails("printf x > \"$M/ALBUM\"", "File exists"),
               Sh("test ! -e \"$M/album\" && test ! -e \"$M/MEMO.txt\" && "
                  "test ! -e \"$M/memo.TXT\" && test ! -e \"$M/ALBUM\""),
               Sh("mkdir \"$M/Box\""), Reopen(), Reopen("Album"), Reopen("Box")},
     .both = {{"a.txt", "alpha"}, {"Album/p.jpg", "p"}, {"Memo.txt", "memo"}, {"Box/b.txt", "b"}},
     .log = {"CREATE: album is refused: the phone holds Album",
             "CREATE: MEMO.txt is refused: the phone holds Memo.txt"}},
    // The engine killed between moving the phone's old copy aside and
    // renaming the new one in: the mv fails, the next listing puts the
    // phone's old copy back under its name, and both sides hold both names
    // as before the mv: nothing is lost, and no rename is left half done.
    {.name = "EngineKilledBetweenMovingAsideAndRenamingIn",
     .phone = {{"a.txt", "old"}, {"b.txt", "new"}},
     .steps = {KillEngineBetweenAsideAndRenameIn(), Reopen(), Reopen()},
     .both = {{"a.txt", "old"}, {"b.txt", "new"}},
     .log = {"SYNC: Put a.txt back on the phone"}},
    {.name = "EngineKilledBetweenMovingAsideAndUploadingIn",
     .phone = {{"Sub/up.txt", "old"}},
     .steps = {KillEngineBetweenAsideAndUploadIn(), Reopen("Sub"), Reopen("Sub")},
     .both = {{"Sub/up.txt", "edited"}},
     .log = {"left on the phone by a broken-off upload"}},
};

INSTANTIATE_TEST_SUITE_P(CaseTwins, DriveTableTest, ::testing::ValuesIn(kCaseTwins), CaseName);

} // namespace
} // namespace kestrune::testing
