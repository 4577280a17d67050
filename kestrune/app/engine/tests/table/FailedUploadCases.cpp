// Uploads that fail, are cut short or meet a second writer: the drive's file
// waits to go to the phone, its failure shown, its content and times its
// own, and the engine brings the phone to the drive's content by itself
// (at the next write, the next try, when the phone is back, after a
// restart). A move by copy cut short leaves the tree whole and no part of
// its copy on either side.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "kestrune/app/engine/testing/DriveTable.h"
#include "kestrune/core/status/TransferNames.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
using fsd::testing::ReadFile;

const std::string kBig(100'000, 'n');
const std::string kLarge(300'000, 'a');

std::int64_t DriveTime(DriveTableTest& t, const std::string& path) {
    struct stat st {};
    ::stat((t.DriveRoot(DriveTableTest::kSerialP) + "/" + path).c_str(), &st);
    return st.st_mtim.tv_sec;
}

std::int64_t PhoneTime(DriveTableTest& t, const std::string& path) {
    struct stat st {};
    ::stat((t.PhoneRoot(DriveTableTest::kSerialP) + "/" + path).c_str(), &st);
    return st.st_mtim.tv_sec;
}

std::string OnPhone(DriveTableTest& t, const std::string& path) {
    return ReadFile(t.PhoneRoot(DriveTableTest::kSerialP) + "/" + path);
}

// The file waits to go to the phone: included, its failure in Status, and
// the drive copy keeps the time it was given.
TableStep Waits(std::string path, SyncRecordStatus status, std::int64_t time = 0) {
    return [path, status, time](DriveTableTest& t) {
        const SyncRecord r = t.Record(path);
        EXPECT_TRUE(IsUploadWaiting(r)) << path;
        EXPECT_EQ(r.SyncOff, 0u) << path;
        EXPECT_EQ(r.Status, status) << path;
        if (time != 0) {
            EXPECT_EQ(DriveTime(t, path), time) << path;
        }
    };
}

// Arrived: the failure mark is gone.
TableStep Settled(std::string path) {
    return [path](DriveTableTest& t) {
        const SyncRecord r = t.Record(path);
        EXPECT_FALSE(IsUploadWaiting(r)) << path;
        EXPECT_EQ(r.Status, SyncRecordStatus::Ok) << path;
        EXPECT_EQ(r.SyncOff, 0u) << path;
    };
}

// A source file outside the drive, dated time.
std::string Source(const std::string& name, const std::string& make, std::int64_t time) {
    return "mkdir -p \"$KESTRUNE_ROOT/src\" && " + make + " > \"$KESTRUNE_ROOT/src/" + name +
           "\" && touch -d @" + std::to_string(time) + " \"$KESTRUNE_ROOT/src/" + name + "\"";
}

// The engine program serves; the phone holds up calls of function (with
// the stall rule's options, and rules more besides); command runs in the
// background and the program is killed once the phone holds the call; then
// the engine starts again.
TableStep KillTheEngineWhileThePhoneHolds(std::string rules, std::string function,
                                          std::string command) {
    return [rules, function, command](DriveTableTest& t) {
        ASSERT_TRUE(t.StartEngineProgram());
        ASSERT_NO_FATAL_FAILURE(t.WaitUntilServed());
        t.SetFaults(rules + "stall " + function + " seconds=60\n");
        t.ShellInBackground(command);
        ASSERT_TRUE(t.WaitForStall(function.substr(0, function.find(' '))));
        t.SetFaults("");
        t.KillEngineProgram();
        t.WaitBackground(std::chrono::seconds(30));
        t.RestartEngine();
    };
}

// The size of path on the phone, -1 while it is not there.
long PhoneSize(DriveTableTest& t, const std::string& path) {
    struct stat st {};
    const std::string p = t.PhoneRoot(DriveTableTest::kSerialP) + "/" + path;
    return ::stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// A folder move by copy runs in the engine program on a slow phone, and the
// program is killed while the phone writes file of the copy (it holds part
// of it); then the engine starts again.
TableStep KillTheEngineInAMoveByCopy(std::string command, std::string file, long size) {
    return [command, file, size](DriveTableTest& t) {
        ASSERT_TRUE(t.StartEngineProgram());
        ASSERT_NO_FATAL_FAILURE(t.WaitUntilServed());
        t.SetFaults("throttle 20000\n");
        t.ShellInBackground(command);
        bool partial = false;
        for (int i = 0; i < 1500 && !partial; ++i) {
            const long got = PhoneSize(t, file);
            partial = got > 0 && got < size;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(partial) << "no copy of " << file << " under way";
        t.KillEngineProgram();
        t.SetFaults("");
        t.WaitBackground(std::chrono::seconds(30));
        t.RestartEngine();
    };
}

// A second writer rewrites the file while its upload runs: it holds the
// file open from before, waits until the phone takes the first writer's
// content, then truncates and writes it. The first writer's close (which
// waits for the upload) must succeed.
TableStep SecondWriterDuringTheUpload() {
    return [](DriveTableTest& t) {
        const std::string script =
            "import os, sys, threading, time\n"
            "path, phone = sys.argv[1], sys.argv[2]\n"
            "first = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)\n"
            "second = os.open(path, os.O_WRONLY)\n"
            "def rewrite():\n"
            "    for _ in range(3000):\n"
            "        if any(n.startswith(\".kestrune-part-\") for n in os.listdir(phone)):\n"
            "            break\n"
            "        time.sleep(0.005)\n"
            "    os.ftruncate(second, 0)\n"
            "    os.pwrite(second, b\"the second writer\", 0)\n"
            "    os.close(second)\n"
            "os.write(first, b\"a\" * 300000)\n"
            "writer = threading.Thread(target=rewrite)\n"
            "writer.start()\n"
            "os.close(first)\n"
            "writer.join()\n";
        std::string errors;
        EXPECT_EQ(t.Shell("python3 -c '" + script + "' \"$M/f.bin\" " +
                              Quote(t.PhoneRoot(DriveTableTest::kSerialP)),
                          &errors),
                  0)
            << errors;
    };
}

// git clone onto the drive, and kestrune killed while the phone takes one
// of its files; git goes on with the drive alone, and kestrune starts again.
TableStep KillTheEngineDuringAClone() {
    return [](DriveTableTest& t) {
        std::string errors;
        ASSERT_EQ(t.Shell("S=\"$KESTRUNE_ROOT/origin\" && mkdir -p \"$S\" && cd \"$S\" && "
                          "git init -q && for i in 1 2 3 4 5; do "
                          "head -c 20000 /dev/zero | tr '\\0' $i > f$i.bin && git add f$i.bin && "
                          "git -c user.name=k -c user.email=k@k commit -qm c$i; done",
                          &errors),
                  0)
            << errors;
        ASSERT_TRUE(t.StartEngineProgram());
        ASSERT_NO_FATAL_FAILURE(t.WaitUntilServed());
        t.SetFaults("stall CONACopyFile nth=8 seconds=60\n");
        t.ShellInBackground("git clone -q --no-hardlinks \"$KESTRUNE_ROOT/origin\" \"$M/repo\"");
        ASSERT_TRUE(t.WaitForStall("CONACopyFile"));
        t.SetFaults("");
        t.KillEngineProgram();
        t.WaitBackground(std::chrono::seconds(60));
        t.RestartEngine();
    };
}

// Every folder is listed again (hidden ones too), as the drive-wide
// synchronisation does; then the phone's copy of the repository is the
// drive's, whole (git fsck finds no object missing), and it goes again.
TableStep TheCloneIsWholeOnThePhone() {
    return [](DriveTableTest& t) {
        std::string errors;
        for (int i = 0; i < 3; ++i) {
            t.AdvanceClock(100);
            t.Shell("ls -aR \"$M\" >/dev/null", &errors);
        }
        EXPECT_TRUE(t.WaitUntilPhoneIsDrive());
        EXPECT_EQ(t.Shell("git -c safe.directory='*' -C " +
                              Quote(t.PhoneRoot(DriveTableTest::kSerialP) + "/repo") +
                              " fsck --full --no-progress",
                          &errors),
                  0)
            << errors;
        EXPECT_EQ(t.Shell("rm -rf \"$M/repo\"", &errors), 0) << errors;
    };
}

const DriveCase kFailedUploads[] = {
    // One failed try of an edit: the save says so (I/O error), the file
    // waits with its time, and the next save goes at the next try; a file
    // that failed alone goes by itself. The phone copies take the drive
    // copies' times.
    {.name = "TransientFailureThenEdit",
     .phone = {{"a.txt", "old"}, {"b.txt", "old b"}},
     .steps = {
         Sh(Source("a.txt", "printf new", 1'700'000'500)), Faults("fail CONACopyFile times=1\n"),
         ShFails("cp -p \"$KESTRUNE_ROOT/src/a.txt\" \"$M/a.txt\"", "Input/output error"),
         Waits("a.txt", SyncRecordStatus::MobileAccessError, 1'700'000'500),
         Sh("printf ' more' >> \"$M/a.txt\""),
         [](DriveTableTest& t) { EXPECT_EQ(OnPhone(t, "a.txt"), "old"); }, TimePasses(10),
         Settled("a.txt"), Faults("fail CONACopyFile nth=1\n"),
         Sh("printf 'new b' > \"$M/b.txt\" || true"),
         Waits("b.txt", SyncRecordStatus::MobileAccessError), TimePasses(10), Settled("b.txt"),
         [](DriveTableTest& t) { EXPECT_EQ(PhoneTime(t, "b.txt"), DriveTime(t, "b.txt")); }},
     .both = {{"a.txt", "new more"}, {"b.txt", "new b"}},
     .log = {"ERROR: Failed to update content of file",
             "waits to go to the phone; it is sent again"}},
    // The phone's time of an upload cannot be read: the phone got the drive
    // copy's time with the content, which the record takes; the drive copy
    // keeps it, and the next listing finds both in step.
    {.name = "PhoneTimeUnreadableAfterAnUpload",
     .phone = {{"a.txt", "old"}},
     .steps = {Sh(Source("a.txt", "printf new", 1'700'000'900)), Faults("fail CONAGetFileInfo\n"),
               Sh("cp -p \"$KESTRUNE_ROOT/src/a.txt\" \"$M/a.txt\""), Faults(""), Reopen(),
               Reopen(), Settled("a.txt"),
               [](DriveTableTest& t) {
                   EXPECT_EQ(DriveTime(t, "a.txt"), 1'700'000'900);
                   EXPECT_EQ(PhoneTime(t, "a.txt"), 1'700'000'900);
                   EXPECT_EQ(t.Record("a.txt").RemoteModifiedTime, 1'700'000'900);
               }},
     .both = {{"a.txt", "new"}},
     .log = {"UPDATE: Faild to get the correct remote time stamp"}},
    // The phone refuses a new file for a reason that is not its name: an I/O
    // error, not "Invalid argument"; a full phone: no space left.
    {.name = "CreateRefusedByThePhone",
     .phone = {{"kept.txt", "k"}},
     .steps = {Faults("fail CONAWriteFile\n"),
               ShFails("printf x > \"$M/new.txt\"", "Input/output error"),
               Faults("fail CONAWriteFile code=0x80300001\n"),
               ShFails("printf x > \"$M/full.txt\"", "No space left on device"),
               Faults("fail CONAWriteFile code=0x80400001\n"),
               ShFails("printf x > \"$M/bad.txt\"", "Invalid argument"), Faults("")},
     .both = {{"kept.txt", "k"}}},
    // A first copy onto a full phone: "No space left on device", the phone
    // keeps no empty file meanwhile, tries while it is still full change
    // nothing; once there is room the copy arrives with its time.
    {.name = "FullPhoneOnAFirstCopyThenRoom",
     .phone = {{"kept.txt", "k"}},
     .steps = {
         Sh(Source("big.bin", "head -c 100000 /dev/zero | tr '\\0' n", 1'700'000'700)),
         Faults("memory-full-at 1000\n"),
         ShFails("cp -p \"$KESTRUNE_ROOT/src/big.bin\" \"$M/big.bin\"", "No space left on device"),
         Waits("big.bin", SyncRecordStatus::MobileMemoryFull, 1'700'000'700),
         [](DriveTableTest& t) { EXPECT_EQ(PhoneSize(t, "big.bin"), -1); }, Reopen(),
         Waits("big.bin", SyncRecordStatus::MobileMemoryFull, 1'700'000'700), Faults(""),
         TimePasses(1000), Settled("big.bin"),
         [](DriveTableTest& t) { EXPECT_EQ(PhoneTime(t, "big.bin"), 1'700'000'700); }},
     .both = {{"kept.txt", "k"}, {"big.bin", kBig}},
     .log = {"Insufficient Memory on mobile side"}},
    // The cable pulled in the middle of an edit's copy: the phone keeps its
    // old copy whole, the drive the edit; once the phone is back the edit
    // goes up.
    {.name = "CablePulledThenBack",
     .phone = {{"big.bin", "old"}},
     .steps = {Faults("disconnect-at 50000\n"),
               Sh("head -c 100000 /dev/zero | tr '\\0' n > \"$M/big.bin\" || true"),
               [](DriveTableTest& t) { EXPECT_EQ(OnPhone(t, "big.bin"), "old"); },
               Waits("big.bin", SyncRecordStatus::MobileAccessError), Faults(""), Attach(),
               TimePasses(0), Settled("big.bin")},
     .both = {{"big.bin", kBig}},
     .log = {"waits to go to the phone"}},
    // kestrune killed after the phone made the new file's empty copy and
    // before the file's record was written: cp -p writes the content and
    // its older time while no engine runs. After the restart the content
    // goes over the empty copy (before, it stayed empty for good, "local
    // zero length"), and a later append follows.
    {.name = "KilledAfterTheCreateBeforeItsRecord",
     .phone = {{"kept.txt", "k"}},
     .steps = {Sh(Source("new.txt", "printf content", 1'600'000'000)),
               KillTheEngineWhileThePhoneHolds(
                   "", "CONACloseFS nth=1", "cp -p \"$KESTRUNE_ROOT/src/new.txt\" \"$M/new.txt\""),
               Reopen(), Sh("printf ' more' >> \"$M/new.txt\""), TimePasses(10)},
     .both = {{"kept.txt", "k"}, {"new.txt", "content more"}}},
    // kestrune killed in the middle of an edit's copy: the record said the
    // file was on its way before the copy began, so the restart's listing
    // sends it.
    {.name = "KilledMidCopyOfAnEditThenRestart",
     .phone = {{"a.txt", "alpha"}, {"kept.txt", "k"}},
     .steps = {KillTheEngineWhileThePhoneHolds("", "CONACopyFile", "printf beta > \"$M/a.txt\""),
               Reopen()},
     .both = {{"a.txt", "beta"}, {"kept.txt", "k"}}},
    // A second writer rewrites the file while its upload runs: the first
    // writer's save is no failure, and the file is sent again with the
    // second writer's content.
    {.name = "SecondWriterRewritesTheFileDuringItsUpload",
     .steps = {Faults("throttle 200000\n"), SecondWriterDuringTheUpload(), Faults(""),
               TimePasses(10), Settled("f.bin")},
     .both = {{"f.bin", "the second writer"}},
     .log = {"changed while it was sent to the phone"}},
    // git clone cut short by kestrune's end: after the restart the phone's
    // repository is the drive's, and misses no object.
    {.name = "GitCloneKilledMidWay",
     .phone = {{"kept.txt", "k"}},
     .steps = {KillTheEngineDuringAClone(), TheCloneIsWholeOnThePhone(), Reopen()},
     .both = {{"kept.txt", "k"}}},
    // A folder renamed by copying its tree (the phone renames no folder that
    // holds anything), kestrune killed while the phone writes a file of the
    // copy: the rename fails, the tree stays whole under its old name on
    // both sides, and the part of the copy (with the file cut short) is
    // taken back from the phone at the restart; nothing of it comes to the
    // drive.
    {.name = "MoveByCopyKilledHalfWay",
     .phone = {{"Dir/a.txt", "alpha"}, {"Dir/big.bin", kBig}, {"Dir/Sub/s.txt", "sub"}},
     .steps = {KillTheEngineInAMoveByCopy("mv \"$M/Dir\" \"$M/Dir2\"", "Dir2/big.bin",
                                          static_cast<long>(kBig.size())),
               Reopen(), Reopen("Dir"), Reopen()},
     .both = {{"Dir/a.txt", "alpha"}, {"Dir/big.bin", kBig}, {"Dir/Sub/s.txt", "sub"}},
     .log = {"was cut short; what it had copied is taken back"}},
};

INSTANTIATE_TEST_SUITE_P(FailedUploads, DriveTableTest, ::testing::ValuesIn(kFailedUploads),
                         CaseName);

} // namespace
} // namespace kestrune::testing
