// A file changed on one side or on both while no engine saw the drive's
// change (the phone unplugged from kestrune, or kestrune not running): the
// listing weighs each side against what both were at the last
// synchronisation. A change of one side goes to the other, whatever the
// times; changes on both sides keep both copies; a drive write right after a
// phone edit never replaces that edit.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "kestrune/app/engine/testing/DriveTable.h"

namespace kestrune::testing {
namespace {

const std::string kNew(120'000, 'n');

// Well after anything the drive did.
std::int64_t Later() {
    return static_cast<std::int64_t>(std::time(nullptr)) + 3600;
}

// Before the seeded T0.
std::int64_t Earlier() {
    return 1'700'000'000 - 100;
}

// A program holds a.txt open for writing on the drive (as an editor or a
// database does) while a listing brings the phone's edit of it, then
// appends " more" through that handle and closes it. Two pipes in the
// test's root folder order the steps.
TableStep WriteThroughAHandleHeldAcrossAListing() {
    return [](DriveTableTest& t) {
        const std::string root = std::getenv("KESTRUNE_ROOT");
        ASSERT_EQ(::mkfifo((root + "/opened").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo((root + "/go").c_str(), 0600), 0);
        t.ShellInBackground("exec 8>>\"$M/a.txt\" && echo >\"$KESTRUNE_ROOT/opened\" && "
                            "read go <\"$KESTRUNE_ROOT/go\" && printf ' more' >&8 && exec 8>&-");
        std::string errors;
        ASSERT_EQ(t.Shell("read opened <\"$KESTRUNE_ROOT/opened\"", &errors), 0) << errors;
        t.PutOnPhone(DriveTableTest::kSerialP, "a.txt", "phone edit", Later());
        t.AdvanceClock(100);
        ASSERT_EQ(t.Shell("ls \"$M\" >/dev/null && echo >\"$KESTRUNE_ROOT/go\"", &errors), 0)
            << errors;
        t.WaitBackground(std::chrono::seconds(30));
    };
}

void ExpectConflictMark(DriveTableTest& t, const std::string& path) {
    const SyncRecord r = t.Record(path);
    EXPECT_EQ(r.SyncOff, 1u) << path;
    EXPECT_EQ(r.LocalChanged, 1u) << path;
    EXPECT_NE(r.Status, SyncRecordStatus::Ok) << path;
}

const DriveCase kBothSides[] = {
    // Both sides edited while the phone was unplugged: both stay, though
    // the phone's copy is the newer.
    {.name = "BothEditedWhileUnpluggedKeepsBoth",
     .phone = {{"x.txt", "alpha\n"}},
     .steps = {Unplug(), Sh("echo d >> \"$M/x.txt\""), PhonePut("x.txt", "phone edit", Later()),
               PlugIn(), Reopen()},
     .driveOnly = {{"x.txt", "alpha\nd\n"}},
     .phoneOnly = {{"x.txt", "phone edit"}},
     .log = {"SYNC: Conflict:"},
     .check = [](DriveTableTest& t) { ExpectConflictMark(t, "x.txt"); },
     .twoPhones = true},
    // One side edited while unplugged: it goes to the other, even where
    // its time is older than the other side's untouched copy (both edits
    // are dated before the copies' last synchronisation).
    {.name = "OneSideEditedWhileUnpluggedGoesAcross",
     .phone = {{"drive.txt", "d0"}, {"phone.txt", "p0"}},
     .steps = {Unplug(),
               Sh("printf 'drive edit' > \"$M/drive.txt\" && "
                  "touch -d @1699999900 \"$M/drive.txt\""),
               PhonePut("phone.txt", "phone edit", Earlier()), PlugIn(), Reopen()},
     .both = {{"drive.txt", "drive edit"}, {"phone.txt", "phone edit"}},
     .twoPhones = true},
    // A shrinking overwrite made while kestrune was not running goes up,
    // though the phone's larger copy is less than 60 s older.
    {.name = "ShrinkingOverwriteWhileNotRunningGoesUp",
     .steps = {PhonePut("a.txt", "the phone's longer first copy", std::time(nullptr)), Reopen(),
               EngineGone(), Sh("printf short > \"$M/a.txt\""), Restart(), Reopen()},
     .both = {{"a.txt", "short"}}},
    // Emptied while kestrune was not running: the empty file goes up.
    {.name = "EmptiedWhileNotRunningGoesUp",
     .phone = {{"a.txt", "alpha"}},
     .steps = {EngineGone(), Sh(": > \"$M/a.txt\""), Restart(), Reopen()},
     .both = {{"a.txt", ""}}},
    // A failed download leaves an empty copy whose record knows no time both
    // copies had: included again, it is fetched, never sent over the phone's.
    {.name = "IncludedAfterAFailedDownloadIsFetched",
     .phone = {{"a.txt", "alpha"}},
     .steps = {Faults("disconnect-at 50000\n"), PhonePut("new.bin", kNew, Later()), Reopen(),
               Faults(""), Attach(), Include("new.bin"), Reopen()},
     .both = {{"a.txt", "alpha"}, {"new.bin", kNew}}},
    // Online: a drive write right after a phone edit that no listing has
    // seen yet keeps both.
    {.name = "DriveWriteRightAfterAPhoneEditKeepsBoth",
     .phone = {{"a.txt", "alpha"}},
     .steps = {PhonePut("a.txt", "phone edit", Later()), Sh("printf ' more' >> \"$M/a.txt\""),
               Reopen()},
     .driveOnly = {{"a.txt", "alpha more"}},
     .phoneOnly = {{"a.txt", "phone edit"}},
     .log = {"SYNC: Conflict:"},
     .check = [](DriveTableTest& t) { ExpectConflictMark(t, "a.txt"); }},
    // Online: a listing brings a phone edit while a program holds the file
    // open for writing on the drive; its write after that keeps both.
    {.name = "WriteThroughAHandleHeldAcrossAListingKeepsBoth",
     .phone = {{"a.txt", "alpha"}},
     .steps = {WriteThroughAHandleHeldAcrossAListing(), Reopen()},
     .driveOnly = {{"a.txt", "alpha more"}},
     .phoneOnly = {{"a.txt", "phone edit"}},
     .log = {"SYNC: Conflict:"},
     .check = [](DriveTableTest& t) { ExpectConflictMark(t, "a.txt"); }},
    // Online: a drive delete right after a phone edit that no listing has
    // seen yet takes the drive's copy only; the phone's edit stays and
    // comes to the drive with the next listing. A file the phone did not
    // change goes from both.
    {.name = "DriveDeleteRightAfterAPhoneEditKeepsThePhoneEdit",
     .phone = {{"a.txt", "alpha"}, {"b.txt", "beta"}},
     .steps = {PhonePut("a.txt", "phone edit", Later()),
               Sh("rm \"$M/a.txt\" \"$M/b.txt\" && test ! -e \"$M/a.txt\""), Reopen()},
     .both = {{"a.txt", "phone edit"}},
     .log = {"DELETE: a.txt was changed on the phone since it was last synchronised"}},
    // Online: a save by rename (sed -i, mv -f) right after a phone edit that
    // no listing has seen yet keeps both, as a write does.
    {.name = "SaveByRenameRightAfterAPhoneEditKeepsBoth",
     .phone = {{"a.txt", "alpha"}, {"b.txt", "beta"}},
     .steps = {PhonePut("a.txt", "phone edit a", Later()),
               PhonePut("b.txt", "phone edit b", Later()), Sh("sed -i s/alpha/ALPHA/ \"$M/a.txt\""),
               Sh("printf new > \"$M/n.txt\" && mv -f \"$M/n.txt\" \"$M/b.txt\""), Reopen()},
     .driveOnly = {{"a.txt", "ALPHA"}, {"b.txt", "new"}},
     .phoneOnly = {{"a.txt", "phone edit a"}, {"b.txt", "phone edit b"}},
     .log = {"SYNC: Conflict: X:\\P\\Phone memory\\a.txt",
             "SYNC: Conflict: X:\\P\\Phone memory\\b.txt"},
     .check =
         [](DriveTableTest& t) {
             ExpectConflictMark(t, "a.txt");
             ExpectConflictMark(t, "b.txt");
         }},
};

INSTANTIATE_TEST_SUITE_P(BothSides, DriveTableTest, ::testing::ValuesIn(kBothSides), CaseName);

} // namespace
} // namespace kestrune::testing
