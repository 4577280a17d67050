// Uploads of the drive's edits: saves that follow one another within the
// pause after an upload wait as one upload per file, which follows the
// file through renames and never overwrites a phone edit made meanwhile;
// times set by touch, rsync and unzip reach the phone with at most one more
// upload, and those cp -p and tar set before the close with none; a first
// upload that fails leaves no empty file on the phone while it waits, and
// goes up later; an edit of one of two case twins leaves the phone's file
// as it was.
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "kestrune/app/engine/testing/DriveTable.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
using fsd::testing::ReadFile;

const std::string kSent(100'000, 'e');

std::int64_t Later() {
    return static_cast<std::int64_t>(std::time(nullptr)) + 3600;
}

// The test's clock moves past the pause after the last upload; the upload
// that waited then runs by itself, and the phone's file holds content.
TableStep WaitedUploadArrives(std::string path, std::string content) {
    return [path, content](DriveTableTest& t) {
        t.AdvanceClock(10);
        const std::string phone = t.PhoneRoot(DriveTableTest::kSerialP) + "/" + path;
        for (int i = 0; i < 1000 && ReadFile(phone) != content; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(ReadFile(phone), content) << path;
    };
}

// How many uploads of the drive's file name the log shows.
int Uploads(DriveTableTest& t, const std::string& name) {
    int n = 0;
    for (const std::string& line : t.LogLines()) {
        n += line.find("UPDATE: Updated file") != std::string::npos &&
                     line.find("\\" + name + " successfully") != std::string::npos
                 ? 1
                 : 0;
    }
    return n;
}

// No upload more comes for name: uploads in all, the record settled.
TableStep Settled(std::string name, int uploads) {
    return [name, uploads](DriveTableTest& t) {
        t.AdvanceClock(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(Uploads(t, name), uploads) << name;
        EXPECT_EQ(t.Record(name).LocalChanged, 0u) << name;
    };
}

TableStep UploadsSoFar(std::string name, int uploads) {
    return [name, uploads](DriveTableTest& t) { EXPECT_EQ(Uploads(t, name), uploads) << name; };
}

// The phone's file exists with the given last-write time.
TableStep PhoneTime(std::string path, std::int64_t time) {
    return [path, time](DriveTableTest& t) {
        struct stat st {};
        const std::string phone = t.PhoneRoot(DriveTableTest::kSerialP) + "/" + path;
        ASSERT_EQ(::stat(phone.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mtim.tv_sec, time) << path;
    };
}

TableStep NotOnPhone(std::string path) {
    return [path](DriveTableTest& t) {
        EXPECT_FALSE(fs::exists(t.PhoneRoot(DriveTableTest::kSerialP) + "/" + path)) << path;
    };
}

// The file waits to go to the phone, included, with the failure's status.
void ExpectWaiting(DriveTableTest& t, const std::string& path, SyncRecordStatus status) {
    const SyncRecord r = t.Record(path);
    EXPECT_TRUE(IsUploadWaiting(r)) << path;
    EXPECT_EQ(r.SyncOff, 0u) << path;
    EXPECT_EQ(r.Status, status) << path;
}

void ExpectFailureMark(DriveTableTest& t, const std::string& path, SyncRecordStatus status) {
    const SyncRecord r = t.Record(path);
    EXPECT_EQ(r.SyncOff, 1u) << path;
    EXPECT_EQ(r.LocalChanged, 1u) << path;
    EXPECT_EQ(r.Status, status) << path;
}

const DriveCase kUploads[] = {
    // Twenty appends right after the first upload: one upload waits, sends
    // the last content and the file settles; another file's save goes up at
    // once meanwhile.
    {.name = "SavesInThePauseGoUpOnceAndSettle",
     .phone = {{"other.txt", "o"}},
     .steps = {Sh("printf a > \"$M/f.txt\""),
               Sh("for i in $(seq 20); do printf x >> \"$M/f.txt\"; done"),
               UploadsSoFar("f.txt", 1), Sh("printf b > \"$M/other.txt\""),
               [](DriveTableTest& t) {
                   EXPECT_EQ(ReadFile(t.PhoneRoot(DriveTableTest::kSerialP) + "/other.txt"), "b");
               },
               WaitedUploadArrives("f.txt", "a" + std::string(20, 'x')), Settled("f.txt", 2)},
     .both = {{"f.txt", "a" + std::string(20, 'x')}, {"other.txt", "b"}}},
    // The waiting upload follows the file when it or its folder is renamed,
    // with no listing in between.
    {.name = "WaitingUploadFollowsRenames",
     .steps = {Sh("printf one > \"$M/f.txt\" && printf ' two' >> \"$M/f.txt\" && "
                  "mv \"$M/f.txt\" \"$M/g.txt\""),
               Sh("mkdir \"$M/Dir\" && printf one > \"$M/Dir/h.txt\" && "
                  "printf ' two' >> \"$M/Dir/h.txt\" && mv \"$M/Dir\" \"$M/Dir2\""),
               WaitedUploadArrives("g.txt", "one two"),
               WaitedUploadArrives("Dir2/h.txt", "one two")},
     .both = {{"g.txt", "one two"}, {"Dir2/h.txt", "one two"}}},
    // rsync writes a temporary file, sets its time and renames it over the
    // file: the phone gets the content and the time.
    {.name = "RsyncWithTimesReachesThePhone",
     .phone = {{"f.txt", "old"}},
     .steps = {Sh("src=\"$M/../../../src\" && mkdir -p \"$src\" && "
                  "printf 'from rsync' > \"$src/f.txt\" && touch -d @1700001234 \"$src/f.txt\" && "
                  "rsync -t \"$src/f.txt\" \"$M/f.txt\""),
               WaitedUploadArrives("f.txt", "from rsync"), Settled("f.txt", 1),
               PhoneTime("f.txt", 1'700'001'234)},
     .both = {{"f.txt", "from rsync"}}},
    // A time set alone goes up once; unzip's times (set after each file is
    // written) come with one more upload of each file.
    {.name = "TimesReachThePhoneWithAtMostOneUpload",
     .phone = {{"a.txt", "alpha"}},
     .steps = {Sh("touch -d @1700004321 \"$M/a.txt\""), Settled("a.txt", 1),
               PhoneTime("a.txt", 1'700'004'321),
               Sh("src=\"$M/../../../zip\" && mkdir -p \"$src\" && cd \"$src\" && "
                  "printf one > one.txt && printf two > two.txt && "
                  "touch -d @1700005000 one.txt two.txt && zip -q ../z.zip one.txt two.txt && "
                  "cd \"$M\" && unzip -q ../../../z.zip"),
               WaitedUploadArrives("two.txt", "two"), Settled("one.txt", 2), Settled("two.txt", 2),
               PhoneTime("one.txt", 1'700'005'000), PhoneTime("two.txt", 1'700'005'000)},
     .both = {{"a.txt", "alpha"}, {"one.txt", "one"}, {"two.txt", "two"}}},
    // cp -p and tar xf set each file's time on the file they hold open,
    // before closing it: content and time go up in the one upload of the
    // close.
    {.name = "TimesSetBeforeTheCloseGoUpWithTheContent",
     .steps = {Sh("src=\"$M/../../../keep\" && mkdir -p \"$src\" && cd \"$src\" && "
                  "printf copied > c.txt && printf packed > t.txt && "
                  "touch -d @1700006000 c.txt t.txt && tar cf ../t.tar t.txt && "
                  "cp -p c.txt \"$M/c.txt\" && tar xf ../t.tar -C \"$M\""),
               Settled("c.txt", 1), Settled("t.txt", 1), PhoneTime("c.txt", 1'700'006'000),
               PhoneTime("t.txt", 1'700'006'000)},
     .both = {{"c.txt", "copied"}, {"t.txt", "packed"}}},
    // A phone edit made while the upload waits is not overwritten.
    {.name = "PhoneEditWhileAnUploadWaitsKeepsBoth",
     .phone = {{"a.txt", "alpha"}},
     .steps = {Sh("printf ' one' >> \"$M/a.txt\" && printf ' two' >> \"$M/a.txt\""),
               PhonePut("a.txt", "phone edit", Later()), WaitedUploadArrives("a.txt", "phone edit"),
               [](DriveTableTest& t) {
                   for (int i = 0; i < 500 && t.Record("a.txt").SyncOff == 0; ++i) {
                       std::this_thread::sleep_for(std::chrono::milliseconds(20));
                   }
               }},
     .driveOnly = {{"a.txt", "alpha one two"}},
     .phoneOnly = {{"a.txt", "phone edit"}},
     .log = {"SYNC: Conflict:"},
     .check =
         [](DriveTableTest& t) {
             ExpectFailureMark(t, "a.txt",
                               SyncRecordStatusFromNtStatus(STATUS_OBJECT_NAME_COLLISION));
         }},
    // A full phone: the new file's content does not arrive, and the empty
    // file its create made goes from the phone while it waits; the drive
    // keeps the write, waiting to go up, and sends it once the phone has
    // room.
    {
        .name = "FailedFirstUploadLeavesNoEmptyFile",
        .steps = {Faults("fail CONACopyFile code=0x80300001\n"),
                  Sh("printf content > \"$M/new.txt\""), Faults(""), NotOnPhone("new.txt"),
                  [](DriveTableTest& t) {
                      ExpectWaiting(t, "new.txt", SyncRecordStatus::MobileMemoryFull);
                  },
                  TimePasses(10)},
        .both = {{"new.txt", "content"}},
        .log = {"Insufficient Memory on mobile side", "Removed the empty new.txt"}},
    // The cable pulled during the first upload: the phone keeps the empty
    // file while it is away; once it is back the content goes over it.
    {.name = "CableOutInTheFirstUploadLeavesNoEmptyFile",
     .steps = {Faults("disconnect-at 30000\n"),
               Sh("head -c 100000 /dev/zero | tr '\\0' e > \"$M/new.bin\" || true"), Faults(""),
               [](DriveTableTest& t) { EXPECT_TRUE(IsUploadWaiting(t.Record("new.bin"))); },
               Attach(), TimePasses(0)},
     .both = {{"new.bin", kSent}}},
    // The empty file stays on the phone (it could not be removed at once):
    // deleting the drive's copy takes it away too, and renaming it renames
    // it, so that no empty file comes back under the old name; the content
    // goes up under the new one.
    {.name = "FailedFirstUploadThenDeletedOrRenamedLeavesNoEmptyFile",
     .steps = {Faults("fail CONACopyFile code=0x80300001\nfail CONADeleteFile\n"),
               Sh("printf one > \"$M/gone.bin\" && printf two > \"$M/moved.bin\""), Faults(""),
               Sh("rm \"$M/gone.bin\" && mv \"$M/moved.bin\" \"$M/later.bin\""),
               NotOnPhone("gone.bin"), NotOnPhone("moved.bin"), TimePasses(10), Reopen()},
     .both = {{"later.bin", "two"}}},
    // The phone holds nothing of a file whose first upload failed (its empty
    // file went): renaming it is the drive's alone, and a save by rename
    // over a file the phone knows (a program that goes on after the failed
    // close) is an edit of that file; both reach the phone once it has room.
    {.name = "FailedFirstUploadsRenamedWhileTheyWait",
     .phone = {{"kept.txt", "alpha"}},
     .steps = {Faults("fail CONACopyFile code=0x80300001\n"),
               Sh("printf two > \"$M/moved.bin\" && mv \"$M/moved.bin\" \"$M/later.bin\""),
               Sh("printf 'beta\\n' > \"$M/kept.tmp\" && mv -f \"$M/kept.tmp\" \"$M/kept.txt\""),
               NotOnPhone("moved.bin"), NotOnPhone("kept.tmp"), NotOnPhone("later.bin"),
               [](DriveTableTest& t) {
                   EXPECT_EQ(ReadFile(t.PhoneRoot(DriveTableTest::kSerialP) + "/kept.txt"),
                             "alpha");
                   ExpectWaiting(t, "kept.txt", SyncRecordStatus::MobileMemoryFull);
               },
               Faults(""), TimePasses(10), Reopen()},
     .both = {{"later.bin", "two"}, {"kept.txt", "beta\n"}},
     .log = {"RENAME: moved.bin is renamed on the drive alone"}},
    // The phone's folder cannot be listed when the new copy is to take the
    // name: the phone's file is left as it was, the log says why (not that
    // a case twin is there), and the edit goes at its next try.
    {.name = "ReplaceWithAFolderThatCannotBeListedSaysSo",
     .phone = {{"a.txt", "old"}},
     .steps = {Faults("list-error-after 0\n"), Sh("printf new > \"$M/a.txt\""), Faults(""),
               [](DriveTableTest& t) {
                   EXPECT_EQ(ReadFile(t.PhoneRoot(DriveTableTest::kSerialP) + "/a.txt"), "old");
               },
               TimePasses(10)},
     .both = {{"a.txt", "new"}},
     .log = {"UPDATE: a.txt is not sent: the phone's folder", "C: could not be listed."},
     .check = [](DriveTableTest& t) { EXPECT_EQ(t.LogLinesHolding("letter case only"), 0u); }},
    // The phone holds A.txt and a.txt: an edit of A.txt (and a file moved
    // onto it) never takes the phone's A.txt away; the drive keeps the new
    // content, marked failed.
    {.name = "EditOfACaseTwinKeepsThePhonesFile",
     .phone = {{"A.txt", "upper"},
               {"a.txt", "lower"},
               {"B.txt", "upper b"},
               {"b.txt", "lower b"},
               {"c.txt", "c"}},
     .steps = {Sh("echo new > \"$M/A.txt\" || true"),
               ShFails("mv -f \"$M/c.txt\" \"$M/B.txt\"", "File exists"), Reopen(), Reopen()},
     .both = {{"a.txt", "lower"}, {"B.txt", "upper b"}, {"b.txt", "lower b"}, {"c.txt", "c"}},
     .driveOnly = {{"A.txt", "new\n"}},
     .phoneOnly = {{"A.txt", "upper"}},
     .log = {"UPDATE: A.txt is not sent: the phone holds another item",
             "RENAME: B.txt (\\\\C:) is not replaced"},
     .check =
         [](DriveTableTest& t) {
             const SyncRecord r = t.Record("A.txt");
             EXPECT_EQ(r.SyncOff, 1u);
             EXPECT_EQ(r.LocalChanged, 1u);
         }},
};

INSTANTIATE_TEST_SUITE_P(Uploads, DriveTableTest, ::testing::ValuesIn(kUploads), CaseName);

} // namespace
} // namespace kestrune::testing
