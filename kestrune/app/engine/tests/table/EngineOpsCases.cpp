// Operations on the phone through the mount: renames onto existing names,
// truncation, folder deletes, deletes the phone refuses, changes made on
// both sides, names the mount cannot serve, names with wildcard
// characters, case twins and moves between two phones.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "kestrune/app/engine/testing/DriveTable.h"

namespace kestrune::testing {
namespace {

// The phone's clock is the system's: a phone change dated well after
// anything the drive did.
std::int64_t Later() {
    return static_cast<std::int64_t>(std::time(nullptr)) + 3600;
}

const std::string kBig(2'000'000, 'B');

// The engine busy with a slow download (the driver paused for it) while
// the commands run: each waits for the engine and then reaches the phone.
TableStep WhileADownloadRuns(std::vector<std::string> commands) {
    return [commands](DriveTableTest& t) {
        t.SetFaults("throttle 1000000\n");
        t.PutOnPhone(DriveTableTest::kSerialP, "big.bin", kBig, Later());
        t.AdvanceClock(100);
        t.ShellInBackground("ls \"$M\" >/dev/null");
        // The download has begun once its temporary file is there.
        for (int i = 0; i < 200; ++i) {
            bool started = false;
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(
                     t.TransferFolder(DriveTableTest::kSerialP), ec)) {
                started = started || e.path().filename().string().rfind(".kestrune-part", 0) == 0;
            }
            if (started) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (const std::string& command : commands) {
            std::string errors;
            EXPECT_EQ(t.Shell(command, &errors), 0) << command << "\n" << errors;
        }
        t.WaitBackground(std::chrono::seconds(60));
        t.SetFaults("");
    };
}

void ExpectConflictMark(DriveTableTest& t, const std::string& path) {
    const SyncRecord r = t.Record(path);
    EXPECT_EQ(r.Kind, SyncRecordKind::MobileFile) << path;
    EXPECT_EQ(r.SyncOff, 1u) << path;
    EXPECT_EQ(r.LocalChanged, 1u) << path;
    EXPECT_NE(r.Status, SyncRecordStatus::Ok) << path;
}

const DriveCase kEngineOps[] = {
    {.name = "EverydayEditsReachThePhone",
     .phone = {{"a.txt", "alpha"}, {"Album/b.jpg", "bee"}},
     .steps = {Sh("printf new > \"$M/new.txt\""), Sh("printf ' more' >> \"$M/a.txt\""),
               Sh("mkdir \"$M/Dir\""), Sh("mv \"$M/new.txt\" \"$M/Dir/moved.txt\""),
               Sh("rm \"$M/Album/b.jpg\"")},
     .both = {{"a.txt", "alpha more"}, {"Album/", ""}, {"Dir/moved.txt", "new"}}},

    {.name = "CopyTreeOverExistingFiles",
     .phone = {{"a.txt", "old a"}, {"Sub/b.txt", "old b"}, {"Sub/keep.txt", "keep"}},
     .steps = {Sh("src=\"$M/../../../src\" && mkdir -p \"$src/Sub/Deeper\" && "
                  "printf one > \"$src/a.txt\" && printf two > \"$src/Sub/b.txt\" && "
                  "printf three > \"$src/Sub/Deeper/c.txt\" && cp -r \"$src/.\" \"$M/\""),
               Reopen(), Reopen("Sub"), Reopen("Sub/Deeper")},
     .both = {{"a.txt", "one"},
              {"Sub/b.txt", "two"},
              {"Sub/keep.txt", "keep"},
              {"Sub/Deeper/c.txt", "three"}}},

    // Case 2: a rename onto an existing name replaces it on both sides.
    {.name = "SedInPlace",
     .phone = {{"a.txt", "alpha beta"}, {"Dir/c.txt", "gamma"}},
     .steps = {Sh("sed -i s/alpha/delta/ \"$M/a.txt\""),
               Sh("sed -i s/gamma/omega/ \"$M/Dir/c.txt\""),
               Sh("sed -i s/delta/sigma/ \"$M/a.txt\"")},
     .both = {{"a.txt", "sigma beta"}, {"Dir/c.txt", "omega"}},
     .log = {"RENAME: Replaced a.txt"}},
    {.name = "MoveOntoExistingFile",
     .phone = {{"a.txt", "old"}, {"b.txt", "new"}, {"Dir/c.txt", "old c"}},
     .steps = {Sh("mv -f \"$M/b.txt\" \"$M/a.txt\""), Sh("printf saved > \"$M/.c.swp\""),
               Sh("mv -f \"$M/.c.swp\" \"$M/Dir/c.txt\"")},
     .both = {{"a.txt", "new"}, {"Dir/c.txt", "saved"}}},
    {.name = "RenameOntoEmptyFolder",
     .phone = {{"One/x.txt", "x"}, {"Two/", ""}},
     .steps = {Sh("mv -T \"$M/One\" \"$M/Two\"")},
     .both = {{"Two/x.txt", "x"}}},
    {.name = "RenameOntoFolderWithContentRefused",
     .phone = {{"One/x.txt", "x"}, {"Two/y.txt", "y"}},
     .steps = {Sh("mv -T \"$M/One\" \"$M/Two\"", 1)},
     .both = {{"One/x.txt", "x"}, {"Two/y.txt", "y"}}},
    // The phone refuses the rename itself: the old target comes back and
    // both names keep their content on both sides.
    {.name = "RefusedReplaceKeepsBothNames",
     .phone = {{"a.txt", "old"}, {"b.txt", "new"}},
     .steps = {Faults("fail CONARenameFile path=*b.txt\n"),
               Sh("mv -f \"$M/b.txt\" \"$M/a.txt\"", 1), Faults("")},
     .both = {{"a.txt", "old"}, {"b.txt", "new"}}},
    // It refuses to move the old target out of the way.
    {.name = "RefusedMoveAsideKeepsBothNames",
     .phone = {{"a.txt", "old"}, {"b.txt", "new"}},
     .steps = {Faults("fail CONARenameFile path=*a.txt code=0x80400005\n"),
               ShFails("mv -f \"$M/b.txt\" \"$M/a.txt\"", "Permission denied"), Faults("")},
     .both = {{"a.txt", "old"}, {"b.txt", "new"}}},
    // Case 4: a folder renamed on the drive and then removed goes from the
    // phone, and folder deletes are logged like file deletes.
    {.name = "RmdirOfRenamedFolder",
     .phone = {{"Dir/", ""}, {"Keep/", ""}},
     .steps = {Sh("mv \"$M/Dir\" \"$M/Dir2\""), Sh("rmdir \"$M/Dir2\""),
               Sh("mkdir \"$M/New\" && mv \"$M/New\" \"$M/New2\" && mv \"$M/New2\" \"$M/New3\""),
               Sh("rmdir \"$M/New3\""), Reopen()},
     .both = {{"Keep/", ""}},
     .log = {"DELETE: Deleted Dir2", "DELETE: Deleted New3"}},
    {.name = "RmRecursiveOfRenamedFolder",
     .phone = {{"Dir/a.txt", "a"}, {"Dir/Sub/b.txt", "b"}},
     .steps = {Sh("mv \"$M/Dir\" \"$M/Moved\""), Sh("rm -r \"$M/Moved\""), Reopen()},
     .both = {}},
    // A folder whose phone copy holds what the drive does not show yet is
    // not deleted: rmdir fails and nothing is lost.
    {.name = "RmdirKeepsWhatTheDriveDoesNotShow",
     .phone = {{"Dir/", ""}},
     .steps = {PhonePut("Dir/new.txt", "arrived on the phone", 1'700'000'000),
               ShFails("rmdir \"$M/Dir\"", "Directory not empty"), Reopen("Dir")},
     .both = {{"Dir/new.txt", "arrived on the phone"}}},
    // Case 5: a delete the phone refuses fails, and the item stays.
    {.name = "RefusedFileDeleteFails",
     .phone = {{"a.txt", "alpha"}, {"b.txt", "beta"}},
     .steps = {Faults("fail CONADeleteFile path=*a.txt code=0x80400005\n"),
               ShFails("rm \"$M/a.txt\"", "Permission denied"),
               Faults("fail CONADeleteFile path=*b.txt code=0x80400007\n"),
               ShFails("rm \"$M/b.txt\"", "Input/output error"), Faults(""), Reopen()},
     .both = {{"a.txt", "alpha"}, {"b.txt", "beta"}},
     .log = {"DELETE: Could not delete a.txt", "ECONA_FILE_NO_PERMISSION"}},
    {.name = "RefusedFolderDeleteFails",
     .phone = {{"Dir/", ""}},
     .steps = {Faults("fail CONADeleteFolder code=0x80500006\n"),
               ShFails("rmdir \"$M/Dir\"", "Permission denied"), Faults(""), Reopen()},
     .both = {{"Dir/", ""}},
     .log = {"DELETE: Could not delete folder Dir"}},
    // Case 6: a drive file the phone never sent is never downloaded over;
    // when both sides changed, both stay.
    {.name = "CreatedWhileDetachedIsKept",
     .steps = {Detach(), Sh("printf mine > \"$M/new.txt\""),
               PhonePut("new.txt", "the phone's newer file", Later()), Attach(), Reopen()},
     .driveOnly = {{"new.txt", "mine"}},
     .phoneOnly = {{"new.txt", "the phone's newer file"}},
     .log = {"SYNC: Conflict:"},
     .check = [](DriveTableTest& t) { ExpectConflictMark(t, "new.txt"); }},
    {.name = "EditedOnBothSidesKeepsBoth",
     .phone = {{"a.txt", "alpha"}},
     .steps = {Detach(), Sh("printf 'drive edit' > \"$M/a.txt\""),
               PhonePut("a.txt", "phone edit", Later()), Attach(), Reopen()},
     .driveOnly = {{"a.txt", "drive edit"}},
     .phoneOnly = {{"a.txt", "phone edit"}},
     .log = {"SYNC: Conflict:"},
     .check = [](DriveTableTest& t) { ExpectConflictMark(t, "a.txt"); }},
    // Saving over a file outside synchronisation keeps it outside: the
    // phone's copy of that name is never replaced by a rename.
    {.name = "SaveOverExcludedFileKeepsItOutside",
     .phone = {{"a.txt", "alpha"}},
     .steps = {Detach(), Sh("printf 'drive edit' > \"$M/a.txt\""),
               PhonePut("a.txt", "phone edit", Later()), Attach(), Reopen(),
               Sh("sed -i s/drive/second/ \"$M/a.txt\""), Reopen()},
     .driveOnly = {{"a.txt", "second edit"}},
     .phoneOnly = {{"a.txt", "phone edit"}},
     .log = {"which stays outside synchronisation"},
     .check = [](DriveTableTest& t) { ExpectConflictMark(t, "a.txt"); }},
    {.name = "EditedWhileDetachedReachesThePhone",
     .phone = {{"a.txt", "alpha"}},
     .steps = {Detach(), Sh("printf 'drive edit' > \"$M/a.txt\""), Attach(), Reopen()},
     .both = {{"a.txt", "drive edit"}}},
    // Case 10: a phone name the mount cannot serve stays on the phone, and
    // the folder can be read and copied whole.
    {.name = "NameTheMountRefusesIsSkipped",
     .phone = {{"a?b.txt", "question"}, {"c.txt", "c"}, {"Odd?/d.txt", "d"}},
     .steps = {Sh("ls -la \"$M\" >/dev/null && cp -r \"$M\" \"$M/../../../copy\" && "
                  "tar cf /dev/null -C \"$M\" .")},
     .both = {{"c.txt", "c"}},
     .phoneOnly = {{"a?b.txt", "question"}, {"Odd?/d.txt", "d"}},
     .log = {"SYNC: File a?b.txt has a name the drive cannot hold",
             "SYNC: Folder Odd? has a name the drive cannot hold"}},
    // Case 11: "*" in a phone name is a character, not a wildcard.
    {.name = "WildcardCharactersAreLiteral",
     .phone = {{"Pictures/x.jpg", "x"},
               {"Pic*/y.jpg", "y"},
               {"note*.txt", "star"},
               {"notes.txt", "plain"}},
     .both = {{"Pictures/x.jpg", "x"},
              {"Pic*/y.jpg", "y"},
              {"note*.txt", "star"},
              {"notes.txt", "plain"}}},
    // Case 3: a truncation by an open with O_TRUNC and no write reaches the
    // phone as an empty file.
    {.name = "TruncateByRedirect",
     .phone = {{"a.txt", "alpha"}, {"Dir/b.txt", "beta"}},
     .steps = {Sh(": > \"$M/a.txt\""), Sh("truncate -s 0 \"$M/Dir/b.txt\""), Reopen(),
               Reopen("Dir")},
     .both = {{"a.txt", ""}, {"Dir/b.txt", ""}}},
    // The same operations while the engine is busy with a download.
    {.name = "OperationsWhileADownloadRuns",
     .phone = {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}, {"Dir/", ""}},
     .steps = {WhileADownloadRuns({"sed -i s/alpha/delta/ \"$M/a.txt\"", "rm \"$M/b.txt\"",
                                   "mv -f \"$M/c.txt\" \"$M/a2.txt\"", "rmdir \"$M/Dir\"",
                                   ": > \"$M/a2.txt\""}),
               Reopen()},
     .both = {{"a.txt", "delta"}, {"a2.txt", ""}, {"big.bin", kBig}}},
    // Case 13: a case twin is refused as "File exists".
    {.name = "CaseTwinIsFileExists",
     .phone = {{"CaseTest.txt", "first"}, {"Dir/", ""}},
     .steps = {ShFails("printf second > \"$M/casetest.txt\"", "File exists"),
               ShFails("mkdir \"$M/dir\"", "File exists"), Sh("printf other > \"$M/x.txt\""),
               ShFails("python3 -c 'import os, sys; os.rename(sys.argv[1], sys.argv[2])' "
                       "\"$M/x.txt\" \"$M/CASETEST.TXT\"",
                       "File exists")},
     .both = {{"CaseTest.txt", "first"}, {"Dir/", ""}, {"x.txt", "other"}}},
    // Case 14: mv between two phones copies and deletes by itself.
    {.name = "MoveBetweenPhones",
     .phone = {{"a.txt", "from P"}, {"Dir/b.txt", "b"}},
     .phoneQ = {{"q.txt", "on Q"}},
     .steps = {Sh("mv \"$M/a.txt\" \"$Q/a.txt\""), Sh("mv \"$M/Dir\" \"$Q/\"")},
     .both = {},
     .bothQ = {{"q.txt", "on Q"}, {"a.txt", "from P"}, {"Dir/b.txt", "b"}},
     .twoPhones = true},
    // A copy that keeps attributes (cp -a, rsync -X, mv between phones,
    // tar --xattrs; here after the new file's record has landed, as a
    // large copy meets it) gets none of the service's: the copy goes up as
    // a file of its own, not as a conflict with an empty file on the phone.
    {.name = "CopyKeepingAttributesGoesUpAsItsOwnFile",
     .phone = {{"a.txt", "source"}, {"b.txt", "old b"}},
     .phoneQ = {{"q.txt", "on Q"}},
     .steps = {Sh("python3 -c 'import os, sys, time\n"
                  "src, dst = sys.argv[1], sys.argv[2]\n"
                  "fd = os.open(dst, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)\n"
                  "os.write(fd, open(src, \"rb\").read() + b\" copied\")\n"
                  "time.sleep(1)\n"
                  "for name in os.listxattr(src):\n"
                  "    os.setxattr(fd, name, os.getxattr(src, name))\n"
                  "os.close(fd)' "
                  "\"$M/a.txt\" \"$M/c.txt\""),
               Sh("cp -a \"$M/a.txt\" \"$M/b.txt\""), Sh("mv \"$M/a.txt\" \"$Q/a.txt\""),
               Sh("getfattr -n user.kestrune.sync \"$M/b.txt\" >/dev/null")},
     .both = {{"b.txt", "source"}, {"c.txt", "source copied"}},
     .bothQ = {{"q.txt", "on Q"}, {"a.txt", "source"}},
     .check =
         [](DriveTableTest& t) {
             EXPECT_EQ(t.LogLinesHolding("SYNC: Conflict:"), 0u);
             EXPECT_EQ(t.Shell("getfattr -d -m - \"$M/b.txt\" | grep -q kestrune", nullptr), 1);
         },
     .twoPhones = true},
};

INSTANTIATE_TEST_SUITE_P(EngineOps, DriveTableTest, ::testing::ValuesIn(kEngineOps), CaseName);

} // namespace
} // namespace kestrune::testing
