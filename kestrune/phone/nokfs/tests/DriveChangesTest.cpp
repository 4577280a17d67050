// What was done on the drive while nothing took its operations to the phone
// (no record marks it as waiting) reaches the phone when the phone comes,
// without anyone listing its folder: the search finds the folders that hold
// such changes, and the engine synchronises each of them as a listing does,
// with every rule of a listing. Folders without such a change are not
// listed.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "kestrune/core/foldersync/CFolderSync.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/NokWaitingSearch.h"
#include "kestrune/phone/nokfs/testing/PhoneMemoryTest.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

class DriveChangesTest : public PhoneMemoryTest {
protected:
    // Everything is listed and settled: the search the phone's coming
    // started (which may have met the listing's work half done) has ended
    // and what it queued has run.
    void Sync() {
        CFolderSync(Driver()).RefreshFolder(fs_->GetFileSystemMap(), "\\", "\\P", TRUE, nullptr);
        RunQueued();
    }
    void RunQueued() {
        fs_->WaitForWaitingSearch();
        for (int i = 0;
             i < 100 && Driver().GetEngineState().GetCommandQueues().FileCommandCount() != 0; ++i) {
            Driver().ProcessCommands();
        }
        Driver().ProcessCommands(); // the records the last one queued
    }
    DriveChangesFound Search() const {
        const std::atomic<bool> go{false};
        return FindDriveChanges(DrivePath("P"), {"Phone memory", "Memory card"}, go);
    }
    // The phone comes back: the search and every command it queued run.
    void PhoneComesBack() {
        fs_->SetOffline(FALSE);
        RunQueued();
    }
    // How many lines of the log since the mark hold text. (The log holds
    // lines written while no one collects, and hands them to the next
    // collector: the mark leaves out what came before.)
    std::size_t Holding(const std::string& text) const {
        const std::vector<std::string> lines = log_.Lines();
        return static_cast<std::size_t>(std::count_if(
            lines.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, lines.size())), lines.end(),
            [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    void MarkTheLog() {
        CApplicationLog::Instance().Write("TEST: mark");
        mark_ = log_.Lines().size();
    }

    LogCollector log_;
    std::size_t mark_ = 0;
};

} // namespace

// The folders the search names: only those holding a new item or a file in
// step whose time or size is no longer the record's, a folder before those
// below it; nothing for items outside synchronisation, below a folder
// switched off, in the transfer folder, under names the phone cannot hold
// or excluded by their type, nor outside the memory drives.
TEST_F(DriveChangesTest, TheSearchNamesTheFoldersThatHoldChanges) {
    for (const char* rel : {"Docs/a.txt", "Sized/s.txt", "Quiet/q.txt", "Off/o.txt", "Names/n.txt",
                            "Types/t.txt", "Excluded/x.txt"}) {
        WriteFileAt(phone_ + "/" + rel, "in step", T0);
    }
    Sync();
    ASSERT_EQ(Record("Docs/a.txt").ModifiedTime, T0);
    const DriveChangesFound none = Search();
    EXPECT_TRUE(none.changedFolders.empty());
    EXPECT_TRUE(none.waiting.empty());

    WriteFileAt(Local("Docs/a.txt"), "edited", now_);     // time and size
    WriteFileAt(Local("Sized/s.txt"), "in stEP", T0 + 0); // same time and size: unseen
    WriteFileAt(Local("Sized/s.txt"), "in step!", T0);    // another size
    WriteFileAt(Local("Quiet/q.txt"), "in step", T0);     // rewritten as it was
    WriteFileAt(Local("New/Deeper/d.txt"), "new", now_);  // folders and a file made
    SetTreeSyncOff(Local("Off"), TRUE);
    WriteFileAt(Local("Off/o.txt"), "edited in a folder switched off", now_);
    WriteFileAt(Local("Off/new.txt"), "new in a folder switched off", now_);
    WriteFileAt(Local("Names/bad?.txt"), "a name the phone cannot hold", now_);
    WriteFileAt(Local("Types/Thumbs.db"), "excluded by its type", now_);
    SyncRecord excluded = Record("Excluded/x.txt");
    excluded.SyncOff = 1;
    ASSERT_TRUE(WriteSyncRecord(Local("Excluded/x.txt"), &excluded, FALSE, FALSE));
    WriteFileAt(Local("Excluded/x.txt"), "edited while excluded", now_);
    WriteFileAt(DrivePath("P/.kestrune-transfers/half.part"), "a download's half", now_);
    WriteFileAt(DrivePath("P/Loose/l.txt"), "beside the memory drives", now_);

    const DriveChangesFound found = Search();
    std::vector<std::string> folders = found.changedFolders;
    const auto at = [&](const std::string& f) {
        return std::find(folders.begin(), folders.end(), f) - folders.begin();
    };
    EXPECT_LT(at("\\Phone memory"), at("\\Phone memory\\New"));
    EXPECT_LT(at("\\Phone memory\\New"), at("\\Phone memory\\New\\Deeper"));
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{
                           "\\Phone memory", "\\Phone memory\\Docs", "\\Phone memory\\New",
                           "\\Phone memory\\New\\Deeper", "\\Phone memory\\Sized"}));
    EXPECT_TRUE(found.waiting.empty());
    // One folder read again alone, as the engine does before it lists it.
    EXPECT_TRUE(FolderHoldsDriveChange(Local("Docs"), "\\Phone memory\\Docs"));
    EXPECT_TRUE(FolderHoldsDriveChange(Local("New"), "\\Phone memory\\New"));
    for (const char* rel : {"Quiet", "Off", "Names", "Types", "Excluded"}) {
        EXPECT_FALSE(FolderHoldsDriveChange(Local(rel), std::string("\\Phone memory\\") + rel))
            << rel;
    }
}

// kestrune not running (the driver services kept the drive): an edit of a
// file in step, new files and folders, an edit of a file the phone changed
// too, the same edit on both sides, and a new name the phone made too. Once
// the phone is there, each goes as a listing sends it, and only the folders
// holding changes are listed.
TEST_F(DriveChangesTest, ChangesMadeWhileNothingTookThemReachThePhoneWithoutAListing) {
    for (const char* rel :
         {"Docs/edited.txt", "Docs/both.txt", "Docs/same.txt", "Docs/kept.txt", "Other/o.txt"}) {
        WriteFileAt(phone_ + "/" + rel, "as synced", T0);
    }
    Sync();
    fs_->SetOffline(TRUE);
    now_ += 1000;
    WriteFileAt(Local("Docs/edited.txt"), "edited on the drive", now_ - 500);
    WriteFileAt(Local("Docs/both.txt"), "the drive's edit", now_ - 500);
    WriteFileAt(phone_ + "/Docs/both.txt", "the phone's edit", now_ - 400);
    WriteFileAt(Local("Docs/same.txt"), "one edit on both", now_ - 500);
    WriteFileAt(phone_ + "/Docs/same.txt", "one edit on both", now_ - 490);
    WriteFileAt(Local("Docs/new.txt"), "new on the drive", now_ - 300);
    WriteFileAt(Local("Docs/Sub/deep.txt"), "in a new folder", now_ - 300);
    WriteFileAt(Local("Docs/twin.txt"), "the drive's new file", now_ - 300);
    WriteFileAt(phone_ + "/Docs/twin.txt", "the phone's new file", now_ - 300);
    WriteFileAt(Local("Docs/Thumbs.db"), "excluded by its type", now_ - 300);

    MarkTheLog();
    PhoneComesBack();
    EXPECT_EQ(ReadWholeFile(phone_ + "/Docs/edited.txt"), "edited on the drive");
    EXPECT_EQ(ReadWholeFile(phone_ + "/Docs/new.txt"), "new on the drive");
    EXPECT_EQ(ReadWholeFile(phone_ + "/Docs/Sub/deep.txt"), "in a new folder");
    EXPECT_FALSE(Exists(phone_ + "/Docs/Thumbs.db"));
    EXPECT_EQ(ReadWholeFile(phone_ + "/Docs/kept.txt"), "as synced");
    // Both sides changed: both stay, told; one content: in step.
    EXPECT_EQ(ReadWholeFile(phone_ + "/Docs/both.txt"), "the phone's edit");
    EXPECT_EQ(ReadWholeFile(Local("Docs/both.txt")), "the drive's edit");
    EXPECT_EQ(ReadWholeFile(phone_ + "/Docs/twin.txt"), "the phone's new file");
    EXPECT_EQ(ReadWholeFile(Local("Docs/twin.txt")), "the drive's new file");
    EXPECT_TRUE(log_.ContainsText("SYNC: Conflict: X:\\P\\Phone memory\\Docs\\both.txt"));
    EXPECT_TRUE(log_.ContainsText("SYNC: Conflict: X:\\P\\Phone memory\\Docs\\twin.txt"));
    EXPECT_EQ(Holding("SYNC: Conflict:"), 2u);
    const SyncRecord same = Record("Docs/same.txt");
    EXPECT_EQ(same.LocalChanged, 0u);
    EXPECT_EQ(same.SyncOff, 0u);
    EXPECT_EQ(same.Status, SyncRecordStatus::Ok);
    EXPECT_EQ(ReadWholeFile(phone_ + "/Docs/same.txt"), "one edit on both");
    for (const char* rel : {"Docs/edited.txt", "Docs/new.txt", "Docs/Sub/deep.txt"}) {
        const SyncRecord r = Record(rel);
        EXPECT_EQ(r.LocalChanged, 0u) << rel;
        EXPECT_EQ(r.Status, SyncRecordStatus::Ok) << rel;
    }
    // Docs and the folder made in it were synchronised, each once; Other,
    // without a change, was not listed.
    EXPECT_EQ(Holding("SYNC: Refreshed directory \\Phone memory\\Docs ("), 1u);
    EXPECT_EQ(Holding("SYNC: Refreshed directory \\Phone memory\\Docs\\Sub ("), 1u);
    EXPECT_EQ(Holding("SYNC: Refreshed directory"), 2u);
    EXPECT_TRUE(log_.ContainsText("\\Phone memory\\Docs of P changed on the drive"));

    // All settled: the next return of the phone finds nothing to do.
    fs_->SetOffline(TRUE);
    const DriveChangesFound after = Search();
    EXPECT_TRUE(after.changedFolders.empty()) << after.changedFolders.front();
    EXPECT_TRUE(after.waiting.empty());
}

// A folder listed after the search began (its user opened it) took the
// changes: the engine does not list it a second time.
TEST_F(DriveChangesTest, AFolderListedMeanwhileIsNotListedAgain) {
    WriteFileAt(phone_ + "/Docs/a.txt", "as synced", T0);
    Sync();
    fs_->SetOffline(TRUE);
    WriteFileAt(Local("Docs/new.txt"), "new on the drive", now_);
    fs_->SetOffline(FALSE);
    fs_->WaitForWaitingSearch();
    ASSERT_EQ(Driver().GetEngineState().GetCommandQueues().FileCommandCount(), 1u);
    now_ += 100;
    MarkTheLog();
    CFolderSync(Driver()).RefreshFolder(fs_->GetFileSystemMap(), "\\Phone memory\\Docs",
                                        "\\P\\Phone memory\\Docs", FALSE, nullptr);
    EXPECT_EQ(ReadWholeFile(phone_ + "/Docs/new.txt"), "new on the drive");
    Driver().ProcessCommands();
    EXPECT_EQ(Driver().GetEngineState().GetCommandQueues().FileCommandCount(), 0u);
    EXPECT_EQ(Holding("SYNC: Refreshed directory"), 1u);
}
