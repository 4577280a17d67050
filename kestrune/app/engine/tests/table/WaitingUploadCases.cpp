// A drive file whose content waits to go to the phone: it never waits for a
// listing of its folder (a restart, a quit, a copy cut short by the end of
// kestrune: the records say what waits, and it goes by itself), and it
// never goes over a file the phone made under its name meanwhile (both are
// kept and the conflict is told, unless both hold one content). The same new
// name made on both sides is a conflict whatever the two times say, a folder
// the phone refuses is not made on the drive either, and a clean upload logs
// no error.
//
// The waiting files live in Docs, which nothing lists after the first look
// at the drive: the rows that wait for the engine to act by itself read the
// phone's side from the simulator's folder and check that no listing of Docs
// came in between.
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrune/app/engine/testing/DriveTable.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
using fsd::testing::ReadFile;

constexpr const char* kDocsListed = "SYNC: Refreshed directory \\Phone memory\\Docs";

std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// A shell command that saves content as path of $M with cp, which (unlike
// a shell's redirection) fails when the close does.
std::string CpSave(const std::string& path, const std::string& content) {
    return "mkdir -p \"$KESTRUNE_ROOT/src\" && printf '" + content +
           "' > \"$KESTRUNE_ROOT/src/saved\" && cp \"$KESTRUNE_ROOT/src/saved\" \"$M/" + path +
           "\"";
}

std::string OnPhone(DriveTableTest& t, const std::string& path) {
    return ReadFile(t.PhoneRoot(DriveTableTest::kSerialP) + "/" + path);
}

bool OnPhoneExists(DriveTableTest& t, const std::string& path) {
    return fs::exists(t.PhoneRoot(DriveTableTest::kSerialP) + "/" + path);
}

// Waits (real time, at most seconds) until the phone holds content under
// path; whether it came to be.
bool PhoneHoldsWithin(DriveTableTest& t, const std::string& path, const std::string& content,
                      int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        if (OnPhoneExists(t, path) && OnPhone(t, path) == content) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// How many log lines after the first `after` hold text.
std::size_t LinesAfter(DriveTableTest& t, std::size_t after, const std::string& text) {
    const std::vector<std::string> lines = t.LogLines();
    std::size_t n = 0;
    for (std::size_t i = after; i < lines.size(); ++i) {
        n += lines[i].find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

// The file waits to go to the phone, included, the phone holding nothing
// under its name.
TableStep WaitsAndThePhoneHasNone(std::string path) {
    return [path](DriveTableTest& t) {
        const SyncRecord r = t.Record(path);
        EXPECT_TRUE(IsUploadWaiting(r)) << path;
        EXPECT_EQ(r.SyncOff, 0u) << path;
        EXPECT_FALSE(OnPhoneExists(t, path)) << path;
    };
}

// Arrived (or found in step): nothing waits, no failure mark.
void ExpectSettled(DriveTableTest& t, const std::string& path) {
    const SyncRecord r = t.Record(path);
    EXPECT_EQ(r.Kind, SyncRecordKind::MobileFile) << path;
    EXPECT_FALSE(IsUploadWaiting(r)) << path;
    EXPECT_EQ(r.LocalChanged, 0u) << path;
    EXPECT_EQ(r.Status, SyncRecordStatus::Ok) << path;
    EXPECT_EQ(r.SyncOff, 0u) << path;
}

// The drive's copy kept as a conflict: outside synchronisation, its edit
// kept, the failure shown.
void ExpectConflictMark(DriveTableTest& t, const std::string& path) {
    const SyncRecord r = t.Record(path);
    EXPECT_EQ(r.SyncOff, 1u) << path;
    EXPECT_EQ(r.LocalChanged, 1u) << path;
    EXPECT_NE(r.Status, SyncRecordStatus::Ok) << path;
}

// The engine's clock moves on past the next try of a failed upload, and the
// step waits until a log line written since holds text.
TableStep TheNextTry(std::string text) {
    return [text](DriveTableTest& t) {
        const std::size_t before = t.LogLines().size();
        t.AdvanceClock(10);
        EXPECT_TRUE(t.WaitForLog(before, text));
    };
}

// The engine's clock moves on past every upload put off, and the step waits
// until each has been tried.
TableStep TheTriesEnd() {
    return [](DriveTableTest& t) {
        t.AdvanceClock(700);
        for (int i = 0; i < 2000 && t.UploadsPutOff() != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(t.UploadsPutOff(), 0u);
    };
}

// kestrune starts again and is left alone: within 60 s (real time) the
// phone holds content under path, and nothing listed Docs meanwhile.
TableStep StartAloneAndThePhoneGets(std::string path, std::string content) {
    return [path, content](DriveTableTest& t) {
        const std::size_t before = t.LogLines().size();
        t.StartEngineAlone();
        EXPECT_TRUE(PhoneHoldsWithin(t, path, content, 60))
            << path << " on the phone: \"" << OnPhone(t, path) << "\"";
        EXPECT_EQ(LinesAfter(t, before, kDocsListed), 0u);
        EXPECT_EQ(LinesAfter(t, before, "wait to go to the phone; they are sent now"), 1u);
    };
}

// The engine program serves; a new file's first copy is under way when it
// is killed (the phone holds the empty file of its create); the program is
// not running while the writer ends.
TableStep KillTheProgramInAFirstCopy(std::string path, std::string content) {
    return [path, content](DriveTableTest& t) {
        ASSERT_TRUE(t.StartEngineProgram());
        ASSERT_NO_FATAL_FAILURE(t.WaitUntilServed());
        t.SetFaults("stall CONACopyFile seconds=60\n");
        t.ShellInBackground("printf '" + content + "' > \"$M/" + path + "\"");
        ASSERT_TRUE(t.WaitForStall("CONACopyFile"));
        t.SetFaults("");
        t.KillEngineProgram();
        t.WaitBackground(std::chrono::seconds(30));
        EXPECT_EQ(ReadFile(t.DriveRoot(DriveTableTest::kSerialP) + "/" + path), content);
        EXPECT_TRUE(OnPhoneExists(t, path));
        EXPECT_EQ(OnPhone(t, path), "");
        EXPECT_TRUE(IsUploadWaiting(t.Record(path)));
    };
}

// The program serves, a new file's upload fails (the save says so), the
// program quits as a user quits it and the phone stops failing; the program
// starts again and is left alone: within 60 s the phone holds the file, and
// the program listed no Docs.
TableStep AProgramQuitWithAnUploadWaiting(std::string path, std::string content) {
    return [path, content](DriveTableTest& t) {
        ASSERT_TRUE(t.StartEngineProgram());
        ASSERT_NO_FATAL_FAILURE(t.WaitUntilServed());
        t.SetFaults("fail CONACopyFile\n");
        std::string errors;
        EXPECT_NE(t.Shell(CpSave(path, content), &errors), 0);
        EXPECT_NE(errors.find("Input/output error"), std::string::npos) << errors;
        t.QuitEngineProgram();
        EXPECT_TRUE(IsUploadWaiting(t.Record(path)));
        EXPECT_FALSE(OnPhoneExists(t, path));
        t.SetFaults("");
        const std::size_t before = t.EngineProgramOutput().size();
        ASSERT_TRUE(t.StartEngineProgram());
        EXPECT_TRUE(PhoneHoldsWithin(t, path, content, 60));
        const std::string log = t.EngineProgramOutput().substr(before);
        EXPECT_EQ(log.find(kDocsListed), std::string::npos) << log;
        EXPECT_NE(log.find("wait to go to the phone; they are sent now"), std::string::npos) << log;
        t.KillEngineProgram();
    };
}

// The drive's new Docs/a.txt ("drive copy") and the phone's own file of
// that name ("the phone's own copy") after steps: both are kept, the drive's
// as the conflict, told once.
DriveCase BothCopiesKept(std::string name, std::vector<TableStep> steps) {
    DriveCase c;
    c.name = std::move(name);
    c.phone = {{"Docs/kept.txt", "k"}};
    c.steps = std::move(steps);
    c.both = {{"Docs/kept.txt", "k"}};
    c.driveOnly = {{"Docs/a.txt", "drive copy"}};
    c.phoneOnly = {{"Docs/a.txt", "the phone's own copy"}};
    c.log = {"SYNC: Conflict: X:\\P\\Phone memory\\Docs\\a.txt"};
    c.check = [](DriveTableTest& t) {
        ExpectConflictMark(t, "Docs/a.txt");
        EXPECT_EQ(t.LogLinesHolding("SYNC: Conflict:"), 1u);
    };
    return c;
}

DriveCase BothSidesWithinOneSecond() {
    constexpr std::int64_t kAt = 1'700'000'500;
    const std::string at = std::to_string(kAt);
    DriveCase c;
    c.name = "SameNewNameOnBothSidesWithinOneSecond";
    c.phone = {{"Docs/kept.txt", "k"}};
    // b: one size, one second, other bytes; c: the same bytes a second
    // apart; d: another size, the same second.
    c.steps = {Detach(),
               Sh("printf 'drive copy' > \"$M/Docs/b.txt\" && touch -d @" + at +
                  " \"$M/Docs/b.txt\" && printf same > \"$M/Docs/c.txt\" && touch -d @" + at +
                  " \"$M/Docs/c.txt\" && printf short > \"$M/Docs/d.txt\" && touch -d @" + at +
                  " \"$M/Docs/d.txt\""),
               PhonePut("Docs/b.txt", "phone copy", kAt),
               PhonePut("Docs/c.txt", "same", kAt + 1),
               PhonePut("Docs/d.txt", "the phone's longer copy", kAt),
               Attach(),
               Reopen("Docs"),
               Reopen("Docs")};
    c.both = {{"Docs/kept.txt", "k"}, {"Docs/c.txt", "same"}};
    c.driveOnly = {{"Docs/b.txt", "drive copy"}, {"Docs/d.txt", "short"}};
    c.phoneOnly = {{"Docs/b.txt", "phone copy"}, {"Docs/d.txt", "the phone's longer copy"}};
    c.log = {"SYNC: Conflict: X:\\P\\Phone memory\\Docs\\b.txt",
             "SYNC: Conflict: X:\\P\\Phone memory\\Docs\\d.txt",
             "Docs\\c.txt is on the phone and on the drive with the same content"};
    c.check = [](DriveTableTest& t) {
        ExpectConflictMark(t, "Docs/b.txt");
        ExpectConflictMark(t, "Docs/d.txt");
        ExpectSettled(t, "Docs/c.txt");
        // Told once each, and the second listing found nothing more to do.
        EXPECT_EQ(t.LogLinesHolding("SYNC: Conflict:"), 2u);
        EXPECT_EQ(t.LogLinesHolding("with the same content"), 1u);
    };
    return c;
}

const DriveCase kWaitingUploads[] = {
    // The first upload of a new file fails; the phone then saves a file of
    // its own under that name; the retry finds it right before its copy
    // would take the name: both stay, told once. A listing later changes
    // nothing.
    {.name = "FailedFirstUploadThenThePhoneMakesItsOwn",
     .phone = {{"Docs/kept.txt", "k"}},
     .steps = {Faults("fail CONACopyFile\n"),
               ShFails(CpSave("Docs/a.txt", "drive copy"), "Input/output error"),
               WaitsAndThePhoneHasNone("Docs/a.txt"),
               PhonePut("Docs/a.txt", "the phone's own copy", Now()), Faults(""),
               TheNextTry("SYNC: Conflict:"), Reopen("Docs")},
     .both = {{"Docs/kept.txt", "k"}},
     .driveOnly = {{"Docs/a.txt", "drive copy"}},
     .phoneOnly = {{"Docs/a.txt", "the phone's own copy"}},
     .check =
         [](DriveTableTest& t) {
             ExpectConflictMark(t, "Docs/a.txt");
             EXPECT_EQ(t.LogLinesHolding("SYNC: Conflict:"), 1u);
             EXPECT_EQ(t.LogLinesHolding("Updated file"), 0u);
         }},
    // The same, and the folder's listing meets the two copies while the
    // phone still fails every copy: the listing keeps both by itself, and
    // the tries once the phone takes copies again send nothing.
    BothCopiesKept("FailedFirstUploadThenThePhoneMakesItsOwnThenAListing",
                   {Faults("fail CONACopyFile\n"),
                    ShFails(CpSave("Docs/a.txt", "drive copy"), "Input/output error"),
                    PhonePut("Docs/a.txt", "the phone's own copy", Now()), Reopen("Docs"),
                    Faults(""), TheTriesEnd()}),
    // The phone's file of that name holds the drive's bytes: nothing is
    // sent, and the two stand in step.
    {.name = "FailedFirstUploadThePhoneHoldsTheSameContent",
     .phone = {{"Docs/kept.txt", "k"}},
     .steps = {Faults("fail CONACopyFile\n"),
               ShFails(CpSave("Docs/a.txt", "drive copy"), "Input/output error"),
               PhonePut("Docs/a.txt", "drive copy", Now()), Faults(""),
               TheNextTry("is on the phone already")},
     .both = {{"Docs/kept.txt", "k"}, {"Docs/a.txt", "drive copy"}},
     .check =
         [](DriveTableTest& t) {
             ExpectSettled(t, "Docs/a.txt");
             EXPECT_EQ(t.LogLinesHolding("SYNC: Conflict:"), 0u);
         }},
    // A new file saved while the phone is away, and the phone saves its own
    // under that name: once the phone is back, both stay.
    BothCopiesKept("OfflineSaveThenThePhoneMakesItsOwn",
                   {Detach(), Sh("printf 'drive copy' > \"$M/Docs/a.txt\""),
                    PhonePut("Docs/a.txt", "the phone's own copy", Now()), Attach(), Reopen("Docs"),
                    Reopen("Docs")}),
    BothSidesWithinOneSecond(),
    // kestrune killed while it sends a new file's first content (cp has
    // reported success, the phone holds the empty file of the create):
    // started again and left alone, it sends the file by itself.
    {.name = "KilledMidFirstCopyThenARestartWithoutAListing",
     .phone = {{"Docs/kept.txt", "k"}},
     .steps = {KillTheProgramInAFirstCopy("Docs/new.txt", "content"),
               StartAloneAndThePhoneGets("Docs/new.txt", "content")},
     .both = {{"Docs/kept.txt", "k"}, {"Docs/new.txt", "content"}},
     .check = [](DriveTableTest& t) { ExpectSettled(t, "Docs/new.txt"); }},
    // A failed upload waits across a normal stop of kestrune; started again
    // and left alone, it sends the file by itself.
    {.name = "AnUploadWaitingAcrossAQuitGoesAfterTheRestart",
     .phone = {{"Docs/kept.txt", "k"}},
     .steps = {Faults("fail CONACopyFile\n"),
               ShFails(CpSave("Docs/a.txt", "waited"), "Input/output error"),
               WaitsAndThePhoneHasNone("Docs/a.txt"), WorkOffline(), Faults(""),
               StartAloneAndThePhoneGets("Docs/a.txt", "waited")},
     .both = {{"Docs/kept.txt", "k"}, {"Docs/a.txt", "waited"}},
     .check = [](DriveTableTest& t) { ExpectSettled(t, "Docs/a.txt"); }},
    // The same through the engine program, quit as a user quits it.
    {.name = "AnUploadWaitingAcrossAQuitOfTheProgram",
     .phone = {{"Docs/kept.txt", "k"}},
     .steps = {AProgramQuitWithAnUploadWaiting("Docs/a.txt", "waited")},
     .both = {{"Docs/kept.txt", "k"}, {"Docs/a.txt", "waited"}},
     .settings = {{"LogWhenStartup", 1}}},
    // A folder the phone refuses is not made on the drive: an I/O error, or
    // no space left on a full phone, and nothing of it on either side; a
    // later mkdir the phone takes works as ever.
    {
        .name = "MkdirRefusedByThePhone",
        .phone = {{"Docs/kept.txt", "k"}},
        .steps = {Faults("fail CONACreateFolder\n"),
                  ShFails("mkdir \"$M/New\"", "Input/output error"),
                  ShFails("printf x > \"$M/New/a.txt\"", "nonexistent"),
                  Faults("fail CONACreateFolder code=0x80300001\n"),
                  ShFails("mkdir \"$M/Docs/Full\"", "No space left on device"),
                  [](DriveTableTest& t) {
                      EXPECT_FALSE(fs::exists(t.DriveRoot(DriveTableTest::kSerialP) + "/New"));
                      EXPECT_FALSE(
                          fs::exists(t.DriveRoot(DriveTableTest::kSerialP) + "/Docs/Full"));
                  },
                  Faults(""), Sh("mkdir \"$M/New\" && printf x > \"$M/New/a.txt\""), Reopen()},
        .both = {{"Docs/kept.txt", "k"}, {"New/a.txt", "x"}},
        .log = {"CREATE: Could not create folder New", "the phone's memory is full"}},
    // Clean first uploads by everyday programs (a shell, cp -p and -a,
    // rsync, mv in from outside the drive, a save by rename, sed -i, a large
    // file, a new folder) log no error.
    {
        .name = "CleanFirstUploadsLogNoError",
        .phone = {{"Docs/kept.txt", "k"}},
        .steps = {Sh("S=\"$KESTRUNE_ROOT/src\" && mkdir -p \"$S/r\" && echo hi > \"$S/p.txt\" && "
                     "echo r > \"$S/r/r.txt\" && printf x > \"$M/Docs/a.txt\" && "
                     "cp -p \"$S/p.txt\" \"$M/Docs/p.txt\" && cp -a \"$S/p.txt\" \"$M/q.txt\" && "
                     "rsync -a \"$S/r/\" \"$M/R/\" && mv \"$S/p.txt\" \"$M/v.txt\" && "
                     "printf t > \"$M/t.tmp\" && mv \"$M/t.tmp\" \"$M/t.txt\" && "
                     "sed -i s/t/u/ \"$M/t.txt\" && head -c 400000 /dev/zero > \"$M/big.bin\" && "
                     "mkdir \"$M/Docs/Sub\" && cp \"$M/Docs/a.txt\" \"$M/Docs/Sub/b.txt\""),
                  TimePasses(10)},
        .both = {{"Docs/kept.txt", "k"},
                 {"Docs/a.txt", "x"},
                 {"Docs/p.txt", "hi\n"},
                 {"Docs/Sub/b.txt", "x"},
                 {"q.txt", "hi\n"},
                 {"R/r.txt", "r\n"},
                 {"v.txt", "hi\n"},
                 {"t.txt", "u"},
                 {"big.bin", std::string(400'000, '\0')}},
        .check =
            [](DriveTableTest& t) {
                for (const std::string& line : t.LogLines()) {
                    EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
                }
            }},
};

INSTANTIATE_TEST_SUITE_P(WaitingUploads, DriveTableTest, ::testing::ValuesIn(kWaitingUploads),
                         CaseName);

} // namespace
} // namespace kestrune::testing
