// Create, open, update, delete, rename and move on the simulated phone, as
// the drive's requests reach them: what arrives on the phone, what the
// records say, and that no change made on either side is lost.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestrune/core/foldersync/CFolderSync.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/NokWaitingSearch.h"
#include "kestrune/phone/nokfs/testing/PhoneMemoryTest.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

std::int64_t MTime(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtime;
}

class PhoneOpsTest : public PhoneMemoryTest {
protected:
    void Sync() {
        CFolderSync(Driver()).RefreshFolder(fs_->GetFileSystemMap(), "\\", "\\P", TRUE, nullptr);
    }
    // The object of a path below the phone memory's folder ("a.txt",
    // "Dir\\b.txt").
    CFileObject* Obj(const std::string& rel) {
        return fs_->GetFileSystemMap()->GetObject("\\Phone memory\\" + rel);
    }
    // What the drive does when the user saves a file: the bytes land
    // locally, then the update request.
    NTSTATUS Save(const std::string& rel, const std::string& content) {
        WriteFileAt(Local(rel), content, now_);
        return fs_->DoUpdateFile(GetObjectLocalPath(Obj(rel)), Obj(rel));
    }
};

} // namespace

TEST_F(PhoneOpsTest, CreateWriteOpenAndDeleteReachThePhone) {
    WriteFileAt(phone_ + "/keep.txt", "keep", T0);
    Sync();
    CFileObject* folder = fs_->GetFileSystemMap()->GetFolderObject("\\Phone memory");
    ASSERT_NE(folder, nullptr);
    // A new file: made empty on the phone, its record queued for the drive.
    EXPECT_EQ(fs_->DoCreateFile(folder, "new.txt"), STATUS_SUCCESS);
    EXPECT_TRUE(Exists(phone_ + "/new.txt"));
    WriteFileAt(Local("new.txt"), "", now_);
    Driver().ProcessCommands();
    EXPECT_EQ(Record("new.txt").LocalChanged, 1u);
    EXPECT_EQ(Record("new.txt").Kind, SyncRecordKind::MobileFile);
    // Its content follows with the update.
    new CFileObject("new.txt", ObjectKind::File,
                    fs_->GetFileSystemMap()->FindFolderMap("\\Phone memory"));
    EXPECT_EQ(Save("new.txt", "written on the drive"), STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(phone_ + "/new.txt"), "written on the drive");
    EXPECT_EQ(Record("new.txt").LocalChanged, 0u);
    // A folder.
    auto* dir = new CFileObject("Dir", ObjectKind::Folder,
                                fs_->GetFileSystemMap()->FindFolderMap("\\Phone memory"));
    EXPECT_EQ(fs_->DoCreateDirectory(dir), STATUS_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_directory(phone_ + "/Dir"));
    // Delete of a file.
    EXPECT_EQ(fs_->DoDeleteFile(Obj("keep.txt")), STATUS_SUCCESS);
    EXPECT_FALSE(Exists(phone_ + "/keep.txt"));
    // Memory drives and an offline phone refuse.
    EXPECT_EQ(fs_->DoDeleteFile(folder), STATUS_ACCESS_DENIED);
    fs_->SetOffline(TRUE);
    EXPECT_EQ(fs_->DoDeleteFile(Obj("new.txt")), STATUS_ACCESS_DENIED);
    EXPECT_TRUE(Exists(phone_ + "/new.txt"));
}

// A folder the phone makes just now is empty there, as on the drive that
// makes it: it counts as listed at once, and its listing stands as any
// other. A folder of that name the phone held already is listed when first
// opened, as before.
TEST_F(PhoneOpsTest, AFolderThePhoneMakesNowStandsListedEmpty) {
    WriteFileAt(phone_ + "/Old/x.txt", "x", T0);
    Sync();
    CFileSystemMap* tree = fs_->GetFileSystemMap();
    CFileObjectsMap* map = tree->FindFolderMap("\\Phone memory");
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(std::filesystem::remove_all(Local("Old")) > 0); // the drive forgot it
    map->RemoveObject("Old");
    tree->RemoveFolderMap("\\Phone memory\\Old");
    for (const char* name : {"New", "Old"}) {
        SCOPED_TRACE(name);
        const bool fresh = std::string(name) == "New";
        EXPECT_EQ(fs_->DoCreateDirectory(new CFileObject(name, ObjectKind::Folder, map)),
                  STATUS_SUCCESS);
        std::filesystem::create_directory(Local(name));
        Driver().ProcessCommands();
        const std::string path = std::string("\\Phone memory\\") + name;
        CFileObjectsMap* own = tree->FindFolderMap(path);
        EXPECT_EQ(own != nullptr, fresh);
        EXPECT_EQ(fs_->ListingStandsFor(tree, path) > 0, fresh);
        EXPECT_EQ(Record(name, true).RefreshPending, fresh ? 0u : 1u);
        if (own != nullptr) {
            EXPECT_TRUE(own->GetEntries().empty());
        }
    }
    EXPECT_TRUE(Exists(phone_ + "/Old/x.txt"));
}

// A folder the phone refuses is refused to the drive as a file create is:
// an I/O error, no space on a full phone; nothing is recorded for it. A
// phone that cannot be reached is no refusal: the folder goes there with a
// later listing.
TEST_F(PhoneOpsTest, AFolderThePhoneRefusesFailsAsAFileCreateDoes) {
    Sync();
    CFileObjectsMap* map = fs_->GetFileSystemMap()->FindFolderMap("\\Phone memory");
    ASSERT_NE(map, nullptr);
    struct Case {
        const char* name;
        const char* faults;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"Failed", "fail CONACreateFolder\n", STATUS_UNSUCCESSFUL},
        {"Full", "fail CONACreateFolder code=0x80300001\n", STATUS_NO_MEMORY},
        {"Denied", "fail CONACreateFolder code=0x80500006\n", STATUS_ACCESS_DENIED},
        {"Unreached", "fail CONAOpenFS\n", STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFaults("S1", c.faults);
        EXPECT_EQ(fs_->DoCreateDirectory(new CFileObject(c.name, ObjectKind::Folder, map)),
                  c.status);
        SetFaults("S1", "");
        fs_->SetOffline(FALSE);
        Driver().ProcessCommands();
        EXPECT_FALSE(Exists(phone_ + "/" + c.name));
        // Only the folder that is made (on the drive, for now) gets a record.
        EXPECT_EQ(Driver().GetEngineState().GetCommandQueues().EaUpdateCount(),
                  c.status == STATUS_SUCCESS ? 1u : 0u);
    }
}

// What waits to go to the phone is found from the records on the drive when
// the phone is there, though this run never knew of it: a file whose
// record says it waits goes; one outside synchronisation, or in a folder
// outside it, stays; a file in step is not sent again.
TEST_F(PhoneOpsTest, WhatTheRecordsSayWaitsGoesWhenThePhoneIsThere) {
    WriteFileAt(phone_ + "/Off/kept.txt", "k", T0);
    WriteFileAt(phone_ + "/Docs/same.txt", "same", T0);
    Sync();
    SyncRecord waiting;
    waiting.Kind = SyncRecordKind::MobileFile;
    MarkUploadWaiting(waiting);
    WriteFileAt(Local("Docs/w.txt"), "waited", now_);
    ASSERT_TRUE(WriteSyncRecord(Local("Docs/w.txt"), &waiting, FALSE, FALSE));
    SyncRecord excluded = waiting;
    excluded.SyncOff = 1;
    WriteFileAt(Local("Docs/x.txt"), "excluded", now_);
    ASSERT_TRUE(WriteSyncRecord(Local("Docs/x.txt"), &excluded, FALSE, FALSE));
    SetTreeSyncOff(Local("Off"), TRUE);
    WriteFileAt(Local("Off/o.txt"), "in a folder switched off", now_);
    ASSERT_TRUE(WriteSyncRecord(Local("Off/o.txt"), &waiting, FALSE, FALSE));
    const std::atomic<bool> go{false};
    const DriveChangesFound found = FindDriveChanges(DrivePath("P"), {"Phone memory"}, go);
    EXPECT_EQ(found.waiting, std::vector<std::string>{"\\Phone memory\\Docs\\w.txt"});
    EXPECT_TRUE(found.changedFolders.empty());

    LogCollector log;
    fs_->SetOffline(TRUE);
    fs_->SetOffline(FALSE);
    fs_->WaitForWaitingSearch();
    for (int i = 0; i < 10 && fs_->DeferredUploads().Count() != 0; ++i) {
        Driver().ProcessCommands();
    }
    EXPECT_EQ(ReadWholeFile(phone_ + "/Docs/w.txt"), "waited");
    EXPECT_FALSE(IsUploadWaiting(Record("Docs/w.txt")));
    EXPECT_FALSE(Exists(phone_ + "/Docs/x.txt"));
    EXPECT_FALSE(Exists(phone_ + "/Off/o.txt"));
    EXPECT_EQ(ReadWholeFile(phone_ + "/Docs/same.txt"), "same");
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("UPDATE: Updated file") != std::string::npos;
                            }),
              1);
    EXPECT_TRUE(log.ContainsText("1 file(s) of P wait to go to the phone"));
}

// A file's first content takes its name on the phone from the empty file
// its create made there, whatever became of that file meanwhile: the
// content arrives and nothing stays under a name of the engine's. A phone
// that spells the name otherwise by now keeps its file as it is, and the
// drive keeps the edit marked as not sent.
TEST_F(PhoneOpsTest, AFirstUploadTakesTheNameItsCreateMade) {
    enum class Meanwhile { Nothing, Removed, Respelled, Filled };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        const char* faults;
        const char* phoneName; // what the phone holds in the end
        const char* phoneContent;
        NTSTATUS saved;
        unsigned localChanged;
    };
    const Case cases[] = {
        {"a.txt", Meanwhile::Nothing, "", "a.txt", "drive", STATUS_SUCCESS, 0},
        {"b.txt", Meanwhile::Removed, "", "b.txt", "drive", STATUS_SUCCESS, 0},
        // The phone saved a file of its own under the name meanwhile: both
        // stay, the drive's copy outside synchronisation with its edit.
        {"c.txt", Meanwhile::Filled, "", "c.txt", "phone", STATUS_SUCCESS, 1},
        // The phone cannot say what holds the name: tried as any upload.
        {"d.txt", Meanwhile::Nothing, "fail CONAGetFileInfo\n", "d.txt", "drive", STATUS_SUCCESS,
         0},
        {"e.txt", Meanwhile::Respelled, "", "E.TXT", "", STATUS_UNSUCCESSFUL, 1},
    };
    Sync();
    CFileObject* folder = fs_->GetFileSystemMap()->GetFolderObject("\\Phone memory");
    ASSERT_NE(folder, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCollector log;
        ASSERT_EQ(fs_->DoCreateFile(folder, c.name), STATUS_SUCCESS);
        WriteFileAt(Local(c.name), "", now_);
        Driver().ProcessCommands();
        new CFileObject(c.name, ObjectKind::File,
                        fs_->GetFileSystemMap()->FindFolderMap("\\Phone memory"));
        const std::string made = phone_ + "/" + c.name;
        switch (c.meanwhile) {
        case Meanwhile::Nothing:
            break;
        case Meanwhile::Removed:
            std::filesystem::remove(made);
            break;
        case Meanwhile::Respelled:
            std::filesystem::rename(made, phone_ + "/" + c.phoneName);
            break;
        case Meanwhile::Filled:
            WriteFileAt(made, "phone", T0 + 5);
            break;
        }
        SetFaults("S1", c.faults);
        EXPECT_EQ(Save(c.name, "drive"), c.saved);
        SetFaults("S1", "");
        EXPECT_EQ(ReadWholeFile(phone_ + "/" + c.phoneName), c.phoneContent);
        EXPECT_EQ(Record(c.name).LocalChanged, c.localChanged);
        for (const auto& e : std::filesystem::directory_iterator(phone_)) {
            const std::string n = e.path().filename().string();
            EXPECT_NE(n.rfind(".kestrune-", 0), 0u) << n;
            if (c.meanwhile == Meanwhile::Respelled) {
                EXPECT_NE(n, c.name);
            }
        }
        EXPECT_EQ(log.ContainsText("letter case only"), c.meanwhile == Meanwhile::Respelled);
        EXPECT_EQ(log.ContainsText("SYNC: Conflict:"), c.meanwhile == Meanwhile::Filled);
    }
}

// The phone ignores letter case: a name only the case tells from one the
// drive holds is refused as existing, online and offline, and so is a new
// file whose name the phone holds already.
TEST_F(PhoneOpsTest, CaseTwinsAreRefusedAsExisting) {
    WriteFileAt(phone_ + "/CaseTest.txt", "first", T0);
    WriteFileAt(phone_ + "/Dir/x.txt", "x", T0);
    Sync();
    CFileObject* folder = fs_->GetFileSystemMap()->GetFolderObject("\\Phone memory");
    CFileObjectsMap* map = fs_->GetFileSystemMap()->FindFolderMap("\\Phone memory");
    EXPECT_EQ(fs_->DoCreateFile(folder, "casetest.txt"), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(fs_->DoCreateDirectory(new CFileObject("DIR", ObjectKind::Folder, map)),
              STATUS_OBJECT_NAME_COLLISION);
    WriteFileAt(phone_ + "/late.txt", "arrived on the phone", T0 + 5);
    EXPECT_EQ(fs_->DoCreateFile(folder, "late.txt"), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(ReadWholeFile(phone_ + "/late.txt"), "arrived on the phone");
    EXPECT_EQ(ReadWholeFile(phone_ + "/CaseTest.txt"), "first");
    fs_->SetOffline(TRUE);
    EXPECT_EQ(fs_->DoCreateFile(folder, "CASETEST.TXT"), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(fs_->DoCreateFile(folder, "other.txt"), STATUS_SUCCESS);
}

// A save right after an upload is sent once the pause is over: the phone
// ends with the last bytes, and until then the record says the edit is not
// on the phone yet.
TEST_F(PhoneOpsTest, SecondSaveWithinThreeSecondsIsSentLaterNotDropped) {
    WriteFileAt(phone_ + "/doc.txt", "v0", T0);
    Sync();
    EXPECT_EQ(Save("doc.txt", "v1"), STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(phone_ + "/doc.txt"), "v1");
    now_ += 2;
    EXPECT_EQ(Save("doc.txt", "v2"), STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(phone_ + "/doc.txt"), "v1");
    EXPECT_EQ(Record("doc.txt").LocalChanged, 1u);
    Driver().ProcessCommands(); // still within the pause: not yet
    EXPECT_EQ(ReadWholeFile(phone_ + "/doc.txt"), "v1");
    now_ += 2;
    Driver().ProcessCommands();
    EXPECT_EQ(ReadWholeFile(phone_ + "/doc.txt"), "v2");
    EXPECT_EQ(Record("doc.txt").LocalChanged, 0u);
    // Four seconds apart: sent at once.
    now_ += 4;
    EXPECT_EQ(Save("doc.txt", "v3"), STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(phone_ + "/doc.txt"), "v3");
}

TEST_F(PhoneOpsTest, UpdateThatCannotReachThePhoneKeepsTheEdit) {
    WriteFileAt(phone_ + "/off.txt", "phone", T0);
    WriteFileAt(phone_ + "/full.txt", "phone", T0);
    Sync();
    // Offline: sent once the phone is back.
    fs_->SetOffline(TRUE);
    EXPECT_EQ(Save("off.txt", "edited offline"), STATUS_SUCCESS);
    EXPECT_TRUE(IsUploadWaiting(Record("off.txt")));
    fs_->SetOffline(FALSE);
    fs_->WaitForWaitingSearch();
    Driver().ProcessCommands();
    EXPECT_EQ(ReadWholeFile(phone_ + "/off.txt"), "edited offline");
    EXPECT_FALSE(IsUploadWaiting(Record("off.txt")));
    // Phone full: the box, a failed save, the edit waiting to go to the
    // phone with the failure in its record, content and time intact.
    SetFaults("S1", "memory-full-at 3\n");
    EXPECT_EQ(Save("full.txt", "too big for the phone"), STATUS_NO_MEMORY);
    SyncRecord r = Record("full.txt");
    EXPECT_TRUE(IsUploadWaiting(r));
    EXPECT_EQ(r.SyncOff, 0u);
    EXPECT_EQ(r.Status, SyncRecordStatus::MobileMemoryFull);
    EXPECT_EQ(ReadWholeFile(Local("full.txt")), "too big for the phone");
    EXPECT_EQ(MTime(Local("full.txt")), now_);
    EXPECT_EQ(ReadWholeFile(phone_ + "/full.txt"), "phone");
    EXPECT_TRUE(boxes_->WaitForOpened(1));
    // Still full at the next try: tried, no second box, the next try later.
    now_ += CNokUploadRetries::kFirstRetrySeconds;
    Driver().ProcessCommands();
    EXPECT_EQ(ReadWholeFile(phone_ + "/full.txt"), "phone");
    EXPECT_EQ(fs_->UploadRetries().DueAt("\\Phone memory\\full.txt"),
              now_ + 2 * CNokUploadRetries::kFirstRetrySeconds);
    // Room on the phone: the next try sends the edit, and the failure mark
    // clears.
    SetFaults("S1", "");
    now_ += 2 * CNokUploadRetries::kFirstRetrySeconds;
    Driver().ProcessCommands();
    EXPECT_EQ(ReadWholeFile(phone_ + "/full.txt"), "too big for the phone");
    r = Record("full.txt");
    EXPECT_FALSE(IsUploadWaiting(r));
    EXPECT_EQ(r.Status, SyncRecordStatus::Ok);
    EXPECT_EQ(boxes_->Boxes().size(), 1u);
    now_ += 10;
    // Neither edit is fetched over by the next synchronisation.
    Sync();
    EXPECT_EQ(ReadWholeFile(phone_ + "/off.txt"), "edited offline");
    EXPECT_EQ(ReadWholeFile(Local("off.txt")), "edited offline");
    EXPECT_EQ(ReadWholeFile(phone_ + "/full.txt"), "too big for the phone");
    EXPECT_EQ(ReadWholeFile(Local("full.txt")), "too big for the phone");
}

TEST_F(PhoneOpsTest, FailedFetchOnOpenKeepsAPhoneFileThatCanBeIncludedAgain) {
    WriteFileAt(phone_ + "/p.txt", "phone", T0);
    Sync();
    SyncRecord r = Record("p.txt");
    r.SyncTarget = SyncTarget::LocalPC;
    ASSERT_TRUE(fs_->StoreSyncRecord(Obj("p.txt"), r));
    WriteFileAt(Local("p.txt"), "local", T0);
    SetFaults("S1", "fail CONACopyFile\n");
    EXPECT_LT(fs_->DoOpenFile(Obj("p.txt"), "p.txt"), 0);
    r = Record("p.txt");
    EXPECT_EQ(r.Kind, SyncRecordKind::MobileFile);
    EXPECT_EQ(r.SyncOff, 1u);
    EXPECT_EQ(r.Status, SyncRecordStatus::MobileAccessError);
    EXPECT_EQ(ReadWholeFile(Local("p.txt")), "local");
}

// A folder delete removes from the phone only what the drive knew and had
// not excluded; whatever else the phone holds stays, with its folder.
// A folder goes from the phone only with what the drive knew of it: when
// the phone holds more (a file that arrived since the listing, an excluded
// sub-folder) the delete is refused and nothing in the folder is lost.
TEST_F(PhoneOpsTest, FolderDeleteRemovesOnlyWhatTheDriveKnew) {
    LogCollector log;
    WriteFileAt(phone_ + "/D/known.txt", "k", T0);
    WriteFileAt(phone_ + "/D/Sub/deep.txt", "d", T0);
    Sync();
    WriteFileAt(phone_ + "/D/arrived-later.txt", "new on the phone", T0 + 50);
    EXPECT_EQ(fs_->DoDeleteFile(Obj("D")), STATUS_DIRECTORY_NOT_EMPTY);
    EXPECT_EQ(ReadWholeFile(phone_ + "/D/known.txt"), "k");
    EXPECT_EQ(ReadWholeFile(phone_ + "/D/Sub/deep.txt"), "d");
    EXPECT_EQ(ReadWholeFile(phone_ + "/D/arrived-later.txt"), "new on the phone");
    EXPECT_TRUE(log.ContainsText("DELETE: Folder D"));

    WriteFileAt(phone_ + "/F/Off/private.txt", "p", T0);
    Sync();
    ASSERT_TRUE(SetTreeSyncOff(GetObjectLocalPath(Obj("F\\Off")), TRUE));
    Sync();
    EXPECT_EQ(fs_->DoDeleteFile(Obj("F")), STATUS_DIRECTORY_NOT_EMPTY);
    EXPECT_EQ(ReadWholeFile(phone_ + "/F/Off/private.txt"), "p");

    // A folder empty on the drive goes at once while the phone's is empty
    // too; one the phone put something into since stays with it.
    ASSERT_EQ(::mkdir((phone_ + "/Empty").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((phone_ + "/Gained").c_str(), 0755), 0);
    Sync();
    WriteFileAt(phone_ + "/Gained/new.txt", "new on the phone", T0 + 50);
    EXPECT_EQ(fs_->DoDeleteFile(Obj("Empty")), STATUS_SUCCESS);
    EXPECT_FALSE(Exists(phone_ + "/Empty"));
    EXPECT_EQ(fs_->DoDeleteFile(Obj("Gained")), STATUS_DIRECTORY_NOT_EMPTY);
    EXPECT_EQ(ReadWholeFile(phone_ + "/Gained/new.txt"), "new on the phone");

    // With everything known, the whole folder goes, and the log says so.
    WriteFileAt(phone_ + "/E/e.txt", "e", T0);
    WriteFileAt(phone_ + "/E/Sub/f.txt", "f", T0);
    Sync();
    EXPECT_EQ(fs_->DoDeleteFile(Obj("E")), STATUS_SUCCESS);
    EXPECT_FALSE(Exists(phone_ + "/E"));
    EXPECT_TRUE(log.ContainsText("DELETE: Deleted E"));
}

// A delete the phone refuses fails with an error and a log line; a file
// the phone no longer has is deleted on the drive as well.
TEST_F(PhoneOpsTest, RefusedDeletesFail) {
    LogCollector log;
    WriteFileAt(phone_ + "/a.txt", "a", T0);
    WriteFileAt(phone_ + "/b.txt", "b", T0);
    WriteFileAt(phone_ + "/D/c.txt", "c", T0);
    Sync();
    SetFaults("S1", "fail CONADeleteFile path=*a.txt code=0x80400005\n"
                    "fail CONADeleteFile path=*b.txt code=0x80400007\n"
                    "fail CONADeleteFolder code=0x80500006\n");
    EXPECT_EQ(fs_->DoDeleteFile(Obj("a.txt")), STATUS_ACCESS_DENIED);
    EXPECT_EQ(fs_->DoDeleteFile(Obj("b.txt")), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(fs_->DoDeleteFile(Obj("D")), STATUS_ACCESS_DENIED);
    EXPECT_TRUE(log.ContainsText("DELETE: Could not delete a.txt"));
    EXPECT_TRUE(log.ContainsText("DELETE: Could not delete folder D"));
    EXPECT_EQ(ReadWholeFile(phone_ + "/a.txt"), "a");
    EXPECT_EQ(ReadWholeFile(phone_ + "/b.txt"), "b");
    EXPECT_FALSE(Exists(phone_ + "/D/c.txt")); // known, deleted before the folder was refused
    EXPECT_TRUE(Exists(phone_ + "/D"));
    // So is an empty one.
    EXPECT_EQ(fs_->DoDeleteFile(Obj("D")), STATUS_ACCESS_DENIED);
    EXPECT_TRUE(Exists(phone_ + "/D"));
    SetFaults("S1", "");
    ASSERT_EQ(::unlink((phone_ + "/a.txt").c_str()), 0);
    EXPECT_EQ(fs_->DoDeleteFile(Obj("a.txt")), STATUS_SUCCESS);
}

TEST_F(PhoneOpsTest, RenamesAndMovesOfFilesAndFolders) {
    WriteFileAt(phone_ + "/a.txt", "a", T0);
    WriteFileAt(phone_ + "/F/one.txt", "1", T0);
    WriteFileAt(phone_ + "/F/G/two.txt", "2", T0);
    WriteFileAt(phone_ + "/T/t.txt", "t", T0);
    Sync();
    EXPECT_EQ(fs_->DoRenameFile(Obj("a.txt"), "\\Phone memory\\b.txt"), STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(phone_ + "/b.txt"), "a");
    EXPECT_FALSE(Exists(phone_ + "/a.txt"));
    // A folder with content: copied under the new name, then the old one goes.
    EXPECT_EQ(fs_->DoRenameFile(Obj("F"), "\\Phone memory\\H"), STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(phone_ + "/H/one.txt"), "1");
    // The copies keep the phone's time exactly, so the next listing finds
    // nothing to transfer.
    struct stat st {};
    ASSERT_EQ(::stat((phone_ + "/H/one.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, T0);
    EXPECT_EQ(ReadWholeFile(phone_ + "/H/G/two.txt"), "2");
    EXPECT_FALSE(Exists(phone_ + "/F"));
    // Moves.
    Sync();
    EXPECT_EQ(fs_->DoRenameFile(Obj("b.txt"), "\\Phone memory\\T\\moved.txt"), STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(phone_ + "/T/moved.txt"), "a");
    EXPECT_FALSE(Exists(phone_ + "/b.txt"));
    EXPECT_EQ(fs_->DoRenameFile(Obj("H"), "\\Phone memory\\T\\H2"), STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(phone_ + "/T/H2/G/two.txt"), "2");
    EXPECT_FALSE(Exists(phone_ + "/H"));
}

// A rename onto a name the drive holds replaces that item on the phone as
// well (sed -i, an editor's save, mv -f). When the phone refuses, the old
// item comes back: both names keep their content on both sides, and no
// temporary copy is left behind either way.
TEST_F(PhoneOpsTest, RenameOntoAnExistingNameReplacesIt) {
    WriteFileAt(phone_ + "/a.txt", "old", T0);
    WriteFileAt(phone_ + "/b.txt", "new", T0);
    WriteFileAt(phone_ + "/c.txt", "c", T0);
    WriteFileAt(phone_ + "/T/a.txt", "old in T", T0);
    WriteFileAt(phone_ + "/x.txt", "x", T0);
    WriteFileAt(phone_ + "/y.txt", "y", T0);
    WriteFileAt(phone_ + "/F/f.txt", "f", T0);
    std::filesystem::create_directories(phone_ + "/E");
    std::filesystem::create_directories(phone_ + "/G");
    Sync();
    auto names = [this](const std::string& folder) {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(phone_ + folder)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(fs_->DoRenameFile(Obj("b.txt"), "\\Phone memory\\a.txt"), STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(phone_ + "/a.txt"), "new");
    EXPECT_EQ(fs_->DoRenameFile(Obj("c.txt"), "\\Phone memory\\T\\a.txt"), STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(phone_ + "/T/a.txt"), "c");
    EXPECT_EQ(names("/T"), std::vector<std::string>{"a.txt"});

    SetFaults("S1", "fail CONARenameFile path=*x.txt\n");
    EXPECT_LT(fs_->DoRenameFile(Obj("x.txt"), "\\Phone memory\\y.txt"), 0);
    EXPECT_EQ(ReadWholeFile(phone_ + "/x.txt"), "x");
    EXPECT_EQ(ReadWholeFile(phone_ + "/y.txt"), "y");
    SetFaults("S1", "");

    // An empty folder is replaced; one the phone has filled meanwhile is not.
    EXPECT_EQ(fs_->DoRenameFile(Obj("F"), "\\Phone memory\\E"), STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(phone_ + "/E/f.txt"), "f");
    WriteFileAt(phone_ + "/G/arrived.txt", "arrived", T0 + 5);
    EXPECT_EQ(fs_->DoRenameFile(Obj("E"), "\\Phone memory\\G"), STATUS_DIRECTORY_NOT_EMPTY);
    EXPECT_EQ(ReadWholeFile(phone_ + "/G/arrived.txt"), "arrived");
    EXPECT_EQ(names(""), (std::vector<std::string>{"E", "G", "T", "a.txt", "x.txt", "y.txt"}));

    // The drive's item of the other kind, or a folder it has filled, is
    // never replaced.
    EXPECT_EQ(fs_->DoRenameFile(Obj("x.txt"), "\\Phone memory\\T"), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(fs_->DoRenameFile(Obj("G"), "\\Phone memory\\T"), STATUS_DIRECTORY_NOT_EMPTY);
}

// A rename or move that does not arrive whole is refused, and the phone
// keeps every byte of the old tree: the drive and the phone agree.
// A listing of the phone that breaks off is no listing: nothing it lacks is
// taken for gone, so no folder is deleted, copied or moved on its word.
TEST_F(PhoneOpsTest, AListingThatBreaksOffDeletesAndMovesNothing) {
    WriteFileAt(phone_ + "/E/e.txt", "e", T0);
    WriteFileAt(phone_ + "/E/f.txt", "f", T0);
    WriteFileAt(phone_ + "/E/Sub/g.txt", "g", T0);
    WriteFileAt(phone_ + "/T/t.txt", "t", T0);
    Sync();
    LogCollector log;
    SetFaults("S1", "list-error-after 1\n");
    EXPECT_LT(fs_->DoDeleteFile(Obj("E")), 0);
    EXPECT_EQ(fs_->DoRenameFile(Obj("E"), "\\Phone memory\\E2"), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(fs_->DoRenameFile(Obj("E"), "\\Phone memory\\T\\E"), STATUS_UNSUCCESSFUL);
    SetFaults("S1", "");
    EXPECT_EQ(ReadWholeFile(phone_ + "/E/e.txt"), "e");
    EXPECT_EQ(ReadWholeFile(phone_ + "/E/f.txt"), "f");
    EXPECT_EQ(ReadWholeFile(phone_ + "/E/Sub/g.txt"), "g");
    EXPECT_FALSE(Exists(phone_ + "/E2"));
    EXPECT_FALSE(Exists(phone_ + "/T/E"));
    EXPECT_TRUE(log.ContainsText("DELETE: The listing of \\\\C:\\E broke off"));
    EXPECT_TRUE(log.ContainsText("RENAME: The listing of \\\\C:\\E broke off"));
}

TEST_F(PhoneOpsTest, RenameThatDoesNotArriveWholeIsRefusedAndKeepsTheOldTree) {
    WriteFileAt(phone_ + "/F/one.txt", "1", T0);
    WriteFileAt(phone_ + "/F/two.txt", "2", T0);
    WriteFileAt(phone_ + "/x.txt", "x", T0);
    WriteFileAt(phone_ + "/T/t.txt", "t", T0);
    Sync();
    LogCollector log;
    SetFaults("S1", "fail CONAWriteFile path=*two.txt\nfail CONARenameFile\n");
    EXPECT_EQ(fs_->DoRenameFile(Obj("F"), "\\Phone memory\\H"), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(fs_->DoRenameFile(Obj("F"), "\\Phone memory\\T\\F"), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ReadWholeFile(phone_ + "/F/one.txt"), "1");
    EXPECT_EQ(ReadWholeFile(phone_ + "/F/two.txt"), "2");
    // The part of the copy that arrived is gone again.
    EXPECT_FALSE(Exists(phone_ + "/H"));
    EXPECT_FALSE(Exists(phone_ + "/T/F"));
    EXPECT_EQ(ReadWholeFile(phone_ + "/T/t.txt"), "t");
    EXPECT_TRUE(log.ContainsText("did not arrive; \\\\C:\\F stays whole on the phone."));
    EXPECT_LT(fs_->DoRenameFile(Obj("x.txt"), "\\Phone memory\\y.txt"), 0);
    EXPECT_EQ(ReadWholeFile(phone_ + "/x.txt"), "x");
}
