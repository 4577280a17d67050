// Copies between the drive and the phone that break off: the engine killed
// in the middle of a download and started again, an upload cut off by a
// phone that goes away, a download that never arrives; and names at the
// length limit. Neither side ever holds a temporary name afterwards, nor a
// truncated or empty file in place of the content.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "kestrune/app/engine/testing/DriveTable.h"
#include "kestrune/core/status/TransferNames.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "platform/fsd/FsdOfflineMarks.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kT0 = 1'700'000'000; // the cases' T0
const std::string kBig(3'000'000, 'B');
const std::string kEdit(100'000, 'e');
const std::string kNew(120'000, 'n');
const std::string kLongDown = std::string(251, 'd') + ".txt"; // 255 bytes
const std::string kLongUp = std::string(246, 'u') + ".txt";   // 250 bytes

// The size of a file under a temporary name in folder (the first found),
// -1 when there is none.
long TransferFileSize(const std::string& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (IsTransferName(e.path().filename().string())) {
            struct stat st {};
            if (::stat(e.path().c_str(), &st) == 0) {
                return static_cast<long>(st.st_size);
            }
        }
    }
    return -1;
}

// What the drive must show of a phone whose download was broken off: no
// file under the download's name, no temporary name, and no sign of the
// folder the partial copy lies in, which nothing through the drive reaches.
void ExpectNoTraceOfTheDownload(DriveTableTest& t) {
    const struct {
        const char* command;
        const char* error; // nullptr: the command succeeds
    } kLooks[] = {
        {"test ! -e \"$M/big.bin\"", nullptr},
        {"! ls -A \"$M\" | grep -q kestrune", nullptr},
        {"! ls -A \"$M/..\" | grep -q kestrune", nullptr},
        {"! find \"$M/..\" -mindepth 1 -printf '%f\\n' | grep -q kestrune", nullptr},
        {"ls \"$M/../.kestrune-transfers\"", "No such file or directory"},
        {"stat \"$M/../.kestrune-transfers\"", "No such file or directory"},
        {"mkdir \"$M/../.kestrune-transfers\"", "Permission denied"},
        {"touch \"$M/../.kestrune-transfers\"", "Permission denied"},
    };
    for (const auto& look : kLooks) {
        std::string errors;
        const int code = t.Shell(look.command, &errors);
        if (look.error == nullptr) {
            EXPECT_EQ(code, 0) << look.command << "\n" << errors;
        } else {
            EXPECT_NE(code, 0) << look.command;
            EXPECT_NE(errors.find(look.error), std::string::npos) << look.command << "\n" << errors;
        }
    }
}

// kill -9 of the engine while a slow download runs, then a start: the
// partial copy never shows as a file, is never uploaded, and the download
// is made whole.
TableStep KillEngineDuringDownload() {
    return [](DriveTableTest& t) {
        t.SetFaults("throttle 400000\n");
        t.PutOnPhone(DriveTableTest::kSerialP, "big.bin", kBig, kT0 + 10);
        ASSERT_TRUE(t.StartEngineProgram());
        // The program lists the folder afresh and starts the download.
        const std::string transfers = t.TransferFolder(DriveTableTest::kSerialP);
        long seen = -1;
        for (int i = 0; i < 200 && seen <= 0; ++i) {
            if (i % 50 == 0) {
                t.ShellInBackground("ls \"$M\" >/dev/null 2>&1");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            seen = TransferFileSize(transfers);
        }
        ASSERT_GT(seen, 0) << "no download under way";
        ASSERT_LT(seen, static_cast<long>(kBig.size()));
        t.SetFaults("");
        t.KillEngineProgram();
        t.WaitBackground(std::chrono::seconds(30));
        // The partial copy is left, unseen, until the engine starts again.
        EXPECT_GT(TransferFileSize(transfers), 0);
        ExpectNoTraceOfTheDownload(t);
        t.RestartEngine();
        EXPECT_EQ(TransferFileSize(transfers), -1) << "the partial copy outlived the restart";
        EXPECT_EQ(TransferFileSize(t.DriveRoot(DriveTableTest::kSerialP)), -1);
    };
}

// kill -9 of the engine while a slow upload of an edit runs, then a start:
// the phone's partial copy never becomes a file of either side, the phone
// keeps its old copy meanwhile, and the edit goes up whole.
TableStep KillEngineDuringUpload() {
    return [](DriveTableTest& t) {
        t.SetFaults("throttle 400000\n");
        ASSERT_TRUE(t.StartEngineProgram());
        // The edit is written once the program has listed the folder.
        const std::int64_t listed = t.Record(".", true).ModifiedTime;
        for (int i = 0; i < 200 && t.Record(".", true).ModifiedTime == listed; ++i) {
            if (i % 50 == 0) {
                t.ShellInBackground("ls \"$M\" >/dev/null 2>&1");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(t.Record(".", true).ModifiedTime, listed) << "the program lists nothing";
        t.WaitBackground(std::chrono::seconds(30));
        t.ShellInBackground("head -c 3000000 /dev/zero | tr '\\0' B > \"$M/up.bin\"");
        const std::string phone = t.PhoneRoot(DriveTableTest::kSerialP);
        long seen = -1;
        for (int i = 0; i < 200 && seen <= 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            seen = TransferFileSize(phone);
        }
        ASSERT_GT(seen, 0) << "no upload under way";
        ASSERT_LT(seen, static_cast<long>(kBig.size()));
        EXPECT_EQ(fsd::testing::ReadFile(phone + "/up.bin"), "phone copy");
        t.SetFaults("");
        t.KillEngineProgramAndRestart();
        t.WaitBackground(std::chrono::seconds(30));
    };
}

// A download that fails, then kill -9 of the engine: while no engine runs,
// the drive refuses to open the empty copy (an input/output error, not an
// empty file) and still serves the other files; then the engine starts
// again with the phone there.
TableStep KillEngineAfterAFailedDownload() {
    return [](DriveTableTest& t) {
        t.SetFaults("fail CONACopyFile path=*new.bin\n");
        t.PutOnPhone(DriveTableTest::kSerialP, "new.bin", kNew, kT0 + 5);
        ASSERT_TRUE(t.StartEngineProgram());
        // The program lists the folder afresh and fails the download.
        for (int i = 0; i < 400 && !IsContentMissing(t.Record("new.bin")); ++i) {
            if (i % 50 == 0) {
                t.ShellInBackground("ls \"$M\" >/dev/null 2>&1");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(IsContentMissing(t.Record("new.bin"))) << "no failed download";
        t.KillEngineProgram();
        t.WaitBackground(std::chrono::seconds(30));
        std::string errors;
        EXPECT_NE(t.Shell("cat \"$M/new.bin\" >/dev/null", &errors), 0);
        EXPECT_NE(errors.find("Input/output error"), std::string::npos) << errors;
        EXPECT_EQ(t.Shell("test \"$(cat \"$M/a.txt\")\" = alpha", nullptr), 0);
        t.SetFaults("");
        t.RestartEngine();
    };
}

// The file carries no mark of a missing content any more.
void ExpectNoOfflineMarkGone(DriveTableTest& t, const std::string& path) {
    const std::string local = t.DriveRoot(DriveTableTest::kSerialP) + "/" + path;
    EXPECT_LT(::lgetxattr(local.c_str(), fsd::FSD_NO_OFFLINE_XATTR_NAME, nullptr, 0), 0) << path;
    EXPECT_FALSE(IsContentMissing(t.Record(path))) << path;
}

const DriveCase kCopyPath[] = {
    {.name = "EngineKilledDuringDownloadLeavesNoPartialFile",
     .phone = {{"a.txt", "alpha"}},
     .steps = {KillEngineDuringDownload(), Reopen()},
     .both = {{"a.txt", "alpha"}, {"big.bin", kBig}},
     .log = {"left by a broken-off copy"}},

    {.name = "EngineKilledDuringUploadLeavesNoPartialFile",
     .phone = {{"up.bin", "phone copy"}},
     .steps = {KillEngineDuringUpload(), Reopen(), Reopen()},
     .both = {{"up.bin", kBig}},
     .log = {"left on the phone by a broken-off upload"}},

    {.name = "BrokenUploadNeverTruncatesThePhoneFile",
     .phone = {{"up.bin", "phone copy"}},
     .steps = {Faults("disconnect-at 30000 partial\n"),
               Sh("head -c 100000 /dev/zero | tr '\\0' e > \"$M/up.bin\" || true"),
               [](DriveTableTest& t) {
                   EXPECT_EQ(
                       fsd::testing::ReadFile(t.PhoneRoot(DriveTableTest::kSerialP) + "/up.bin"),
                       "phone copy");
                   EXPECT_EQ(t.Record("up.bin").LocalChanged, 1u);
               },
               Faults(""), Attach(), Reopen(), Include("up.bin"), Reopen()},
     .both = {{"up.bin", kEdit}},
     .log = {"left on the phone by a broken-off upload"}},

    {.name = "DownloadThatNeverArrivedIsNotReadAsEmpty",
     .steps = {Faults("disconnect-at 50000\n"), PhonePut("new.bin", kNew, kT0 + 5), Reopen(),
               ShFails("cat \"$M/new.bin\"", "Input/output error"), Faults(""), Attach(),
               Sh("test \"$(cat \"$M/new.bin\" | wc -c)\" -eq 120000")},
     .both = {{"new.bin", kNew}}},

    {.name = "DownloadThatNeverArrivedIsNotReadAsEmptyWhileNoEngineRuns",
     .phone = {{"a.txt", "alpha"}},
     .steps = {KillEngineAfterAFailedDownload(),
               // kNew byte for byte: 120000 times "n".
               Sh("test \"$(wc -c <\"$M/new.bin\")\" -eq 120000 && "
                  "test \"$(tr -d n <\"$M/new.bin\" | wc -c)\" -eq 0"),
               [](DriveTableTest& t) { ExpectNoOfflineMarkGone(t, "new.bin"); },
               Sh("printf edited > \"$M/new.bin\"")},
     .both = {{"a.txt", "alpha"}, {"new.bin", "edited"}},
     .check = [](DriveTableTest& t) { ExpectNoOfflineMarkGone(t, "new.bin"); }},

    {.name = "DownloadThatNeverArrivedComesWithTheNextRefresh",
     .steps = {Faults("disconnect-at 50000\n"), PhonePut("new.bin", kNew, kT0 + 5), Reopen(),
               Faults(""), Attach(), Reopen()},
     .both = {{"new.bin", kNew}}},

    {.name = "NamesAtTheLengthLimitTravelBothWays",
     .phone = {{kLongDown, "from the phone"}},
     .steps = {Sh("printf 'from the drive' > \"$M/" + kLongUp + "\"")},
     .both = {{kLongDown, "from the phone"}, {kLongUp, "from the drive"}}},
};

INSTANTIATE_TEST_SUITE_P(CopyPath, DriveTableTest, ::testing::ValuesIn(kCopyPath), CaseName);

} // namespace
} // namespace kestrune::testing
