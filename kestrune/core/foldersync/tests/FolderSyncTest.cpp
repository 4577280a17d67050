// Folder synchronisation against a scripted phone: what a refresh copies,
// what it records, when it shows a dialog, and that no edit made on the
// drive is lost when an upload does not reach the phone.
#include "kestrune/core/engine/testing/FakeDeviceDriver.h"
#include "kestrune/core/foldersync/CFolderSync.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "kestrune/core/ifilesystem/testing/FakeFileSystem.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/progress/ProgressUsed.h"
#include "kestrune/core/progress/testing/FakeProgressWindow.h"
#include "kestrune/core/status/testing/RecordingErrorBoxSink.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "platform/fsd/FakeFsdDevice.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/LocalPath.h"
#include "platform/paths/testing/TempRoot.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// Base time in seconds for phone items and local files; tests add small offsets to it so each
// expectation can tell whose time ended up in a file or record.
constexpr std::int64_t T0 = 1'700'000'000;

// One scripted listing entry: action becomes both the record's SyncTarget and the object's sync
// action, content is what a download writes and its length the RemoteSize, and localChanged is
// copied into the record unchanged.
struct PhoneItem {
    std::string name;
    bool folder = false;
    SyncTarget action = SyncTarget::None;
    std::int64_t time = T0;
    std::string content;
    std::uint32_t localChanged = 0;
};

// A folder entry keeps the defaults: no transfer decided, the time T0 and no content.
PhoneItem Dir(const std::string& name) {
    PhoneItem item;
    item.name = name;
    item.folder = true;
    return item;
}

// A phone whose listings and contents are scripted; copies write and read
// the engine view of the drive.
class ScriptedPhone : public FakeFileSystem {
public:
    using FakeFileSystem::FakeFileSystem;

    // Keyed by the folder path inside the phone exactly as CollectRemoteDirectory receives it,
    // "\\" for the top folder and "\\C:" below it.
    std::map<std::string, std::vector<PhoneItem>> listings; // folder path -> items
    // Keyed by each object's GetPath; filled at listing time, replaced by a successful upload, and
    // read by downloads and GetRemoteFileInfo.
    std::map<std::string, std::string> phoneFiles;          // tree path -> content
    // Keyed by file name, not path, so one entry forces that status for a file of that name in any
    // folder, and no content moves.
    std::map<std::string, NTSTATUS> uploadResult;           // name -> status
    std::map<std::string, NTSTATUS> downloadResult;
    // Every attempt is logged before its scripted result is checked, so failed copies are counted
    // as tries too.
    std::vector<std::string> copies; // "down \a", "up \b"

    BOOL CollectRemoteDirectory(CFileObject* folder, const std::string& folderPath,
                                CFileObjectsMap* map, BOOL create) override {
        // The base listing runs first; its answer is dropped and the scripted items are added to
        // the same map, and this override always answers TRUE.
        FakeFileSystem::CollectRemoteDirectory(folder, folderPath, map, create);
        for (const PhoneItem& item : listings[folderPath]) {
            auto* o =
                new CFileObject(item.name, item.folder ? ObjectKind::Folder : ObjectKind::File, map,
                                item.content.size());
            // Both times equal the item's time, so the record matches the phone and only the
            // scripted action decides whether anything is copied.
            auto record = std::make_unique<SyncRecord>();
            record->Kind = item.folder ? SyncRecordKind::MobileFolder : SyncRecordKind::MobileFile;
            record->RemoteModifiedTime = item.time;
            record->ModifiedTime = item.time;
            record->RemoteSize = static_cast<std::uint32_t>(item.content.size());
            record->SyncTarget = item.action;
            record->LocalChanged = item.localChanged;
            o->SetSyncRecord(std::move(record));
            o->SetSyncAction(item.action);
            o->SetRemoteTime(CTime(item.time));
            // emplace leaves an existing entry alone: a path listed again keeps its first content
            // or whatever an upload stored there.
            phoneFiles.emplace(o->GetPath(), item.content);
        }
        return TRUE;
    }
    // A scripted status is returned before anything is written, so a failed download never touches
    // the local file; on success the content goes to the object's local path through the engine
    // view.
    NTSTATUS CopyContentFromRemote(CFileObject* fo, const std::string&, CProgressDialog*) override {
        copies.push_back("down " + fo->GetPath());
        if (auto it = downloadResult.find(fo->GetName()); it != downloadResult.end()) {
            return it->second;
        }
        std::ofstream(Posix(GetObjectLocalPath(fo)), std::ios::binary) << phoneFiles[fo->GetPath()];
        return STATUS_SUCCESS;
    }
    // A successful upload reads the drive copy and stores it as the phone's content for that path,
    // which later listings and GetRemoteFileInfo then see.
    NTSTATUS CopyContentToRemote(CFileObject* fo, const std::string&, CProgressDialog*) override {
        copies.push_back("up " + fo->GetPath());
        if (auto it = uploadResult.find(fo->GetName()); it != uploadResult.end()) {
            return it->second;
        }
        std::ifstream in(Posix(GetObjectLocalPath(fo)), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        phoneFiles[fo->GetPath()] = ss.str();
        return STATUS_SUCCESS;
    }
    // When set, GetRemoteFileInfo answers FALSE for every file, so a caller cannot learn the
    // phone's time or size after an upload.
    bool infoFails = false; // the phone cannot tell a file's time and size
    // The time is always T0 + 1000 whatever was uploaded, which is why an upload that succeeds
    // leaves T0 + 1000 in the record and on the drive copy.
    BOOL GetRemoteFileInfo(CFileObject* fo, CTime* t, DWORD* size) override {
        if (infoFails) {
            return FALSE;
        }
        *t = CTime(T0 + 1000);
        *size = static_cast<DWORD>(phoneFiles[fo->GetPath()].size());
        return TRUE;
    }

    // Turns a drive-letter local path into the host path it names, so the fake can use standard
    // streams on it.
    static std::string Posix(const std::string& local) { return paths::MapLocalPath(local).path; }
};

using TestDriver = kestrune::testing::FakeDeviceDriver;
// Sets up a temporary drive folder defined as X:, a phone named P inside a folder tree, and
// replaces the global progress, error box and SyncMode sources for each test.
class FolderSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        drive_ = root_.MakeDir("drive");
        // The probe writes one user extended attribute; a file system that refuses it skips the
        // test instead of failing it.
        if (::setxattr(drive_.c_str(), "user.probe", "1", 1, 0) != 0) {
            GTEST_SKIP() << "no user xattrs on " << drive_;
        }
        ASSERT_TRUE(paths::DefineDosDevice(0, "X:", drive_));
        // The phone's files live under P on the drive, which is the drive path that Refresh passes
        // as "\\P".
        std::filesystem::create_directories(drive_ + "/P");
        driver_ = std::make_unique<TestDriver>();
        tree_ = std::make_unique<CFileSystemMap>("{P}", driver_.get());
        phone_ = std::make_unique<ScriptedPhone>("P", tree_.get());
        tree_->SetFileSystem(phone_.get());
        // The progress setting answers TRUE, so whether a dialog opens depends only on the
        // folder's size.
        SetProgressUsedSource([] { return TRUE; });
        boxes_ = std::make_shared<RecordingErrorBoxSink>();
        SetErrorBoxSink(boxes_);
        // The lambda reads syncMode_ at each call, so a test can change the mode before it
        // refreshes.
        CFolderSync::SetSyncModeSource([this] { return syncMode_; });
    }
    void TearDown() override {
        // Global sources go back to empty so later tests get the defaults; the objects are then
        // freed in reverse order of creation, because the phone holds the tree and the tree holds
        // the driver.
        CFolderSync::SetSyncModeSource({});
        SetProgressUsedSource({});
        SetErrorBoxSink(nullptr);
        phone_.reset();
        tree_.reset();
        driver_.reset();
    }

    // The drive path follows the phone path: "\\" gives "\\P" and "\\C:" gives "\\P\\C:".
    void Refresh(const std::string& path, BOOL recurse = TRUE) {
        CFolderSync(*driver_).RefreshFolder(tree_.get(), path, "\\P" + (path == "\\" ? "" : path),
                                            recurse, nullptr);
    }
    std::string L(const std::string& rel) const { return drive_ + "/P/" + rel; }
    // Sets both access and modification time to mtime, so an expectation can tell the drive copy's
    // time from the phone's.
    void LocalFile(const std::string& rel, const std::string& content, std::int64_t mtime = T0) {
        std::ofstream(L(rel), std::ios::binary) << content;
        struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
        ::utimensat(AT_FDCWD, L(rel).c_str(), ts, 0);
    }
    std::string Content(const std::string& rel) const {
        std::ifstream in(L(rel), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // stat's result is not checked and st starts zeroed, so a file that cannot be read reports 0.
    std::int64_t MTime(const std::string& rel) const {
        struct stat st {};
        ::stat(L(rel).c_str(), &st);
        return st.st_mtime;
    }
    // The read's answer is not checked; when no record can be read the default SyncRecord comes
    // back.
    SyncRecord Record(const std::string& rel, bool folder = false) const {
        SyncRecord r;
        ReadSyncRecord(L(rel), &r, folder ? TRUE : FALSE);
        return r;
    }

    paths::testing::TempRoot root_;
    std::string drive_;
    std::unique_ptr<TestDriver> driver_;
    std::unique_ptr<CFileSystemMap> tree_;
    std::unique_ptr<ScriptedPhone> phone_;
    std::shared_ptr<RecordingErrorBoxSink> boxes_;
    // 0 synchronises every file; a test sets another value before it refreshes.
    DWORD syncMode_ = 0;
};

} // namespace

// A recursive refresh from the top reaches "\\C:" and "\\C:\\Sub" through the scripted listings
// and creates Sub on the drive itself.
TEST_F(FolderSyncTest, RefreshCopiesBothWaysMakesFoldersAndRecordsTheOutcome) {
    phone_->listings["\\"] = {Dir("C:")};
    phone_->listings["\\C:"] = {{"new.txt", false, SyncTarget::LocalPC, T0 + 5, "from phone"},
                                {"mine.txt", false, SyncTarget::Mobile, T0, ""},
                                Dir("Sub")};
    phone_->listings["\\C:\\Sub"] = {{"deep.txt", false, SyncTarget::LocalPC, T0 + 7, "deep"}};
    std::filesystem::create_directories(L("C:"));
    LocalFile("C:/mine.txt", "edited on the drive", T0 + 50);

    Refresh("\\");

    EXPECT_EQ(Content("C:/new.txt"), "from phone");
    EXPECT_EQ(MTime("C:/new.txt"), T0 + 5); // the phone's time, exactly
    SyncRecord r = Record("C:/new.txt");
    EXPECT_EQ(r.Kind, SyncRecordKind::MobileFile);
    EXPECT_EQ(r.ModifiedTime, T0 + 5);
    EXPECT_EQ(r.SyncTarget, SyncTarget::None);

    EXPECT_EQ(phone_->phoneFiles["\\C:\\mine.txt"], "edited on the drive");
    r = Record("C:/mine.txt");
    // The upload's record takes the phone's reported time T0 + 1000, not the drive copy's T0 + 50,
    // and RemoteSize 19 is the length of "edited on the drive".
    EXPECT_EQ(r.ModifiedTime, T0 + 1000);
    EXPECT_EQ(r.RemoteSize, 19u);
    EXPECT_EQ(r.LocalChanged, 0u);
    EXPECT_EQ(MTime("C:/mine.txt"), T0 + 1000);

    EXPECT_EQ(Content("C:/Sub/deep.txt"), "deep");
    EXPECT_EQ(Record("C:/Sub", true).Kind, SyncRecordKind::MobileFolder);
    ASSERT_NE(tree_->FindFolderMap("\\C:\\Sub"), nullptr);
}

// Neither a direct refresh nor a recursive one may list an excluded folder; a refresh of the top
// folder lists it even though C: is excluded.
TEST_F(FolderSyncTest, ExcludedFolderIsLeftAloneTopFolderAlwaysRefreshed) {
    phone_->listings["\\"] = {Dir("C:")};
    phone_->listings["\\C:"] = {{"a.txt", false, SyncTarget::LocalPC, T0, "a"}};
    std::filesystem::create_directories(L("C:"));
    SyncRecord off;
    off.Kind = SyncRecordKind::MobileFolder;
    off.SyncOff = 1;
    // Writing twice leaves SyncOff set, because the first write of a new folder record marks it
    // included.
    for (int i = 0; i < 2; ++i) { // a new folder record is first written as included
        SyncRecord copy = off;
        WriteSyncRecord(L("C:"), &copy, TRUE, FALSE);
    }
    Refresh("\\C:", FALSE);
    EXPECT_EQ(phone_->Count("CollectRemoteDirectory"), 0);
    Refresh("\\", FALSE);
    EXPECT_EQ(phone_->Count("CollectRemoteDirectory"), 1);
    EXPECT_FALSE(std::filesystem::exists(L("C:/a.txt")));
}

// Whatever keeps an upload from reaching the phone, the file's content and
// times stay, it stays included, and its record says it waits to go to the
// phone with the failure's status, so the next try uploads it rather than
// fetching the phone's copy over it.
TEST_F(FolderSyncTest, UploadThatDoesNotArriveKeepsTheEditMarked) {
    // status is what the phone answers, box whether an error box must open, and result what
    // SyncFile answers: a full phone and a cancel give 0, any other status is passed through.
    struct Case {
        NTSTATUS status;
        bool box;
        NTSTATUS result;
    } cases[] = {{STATUS_NO_MEMORY, true, STATUS_SUCCESS},
                 {STATUS_CANCELLED, false, STATUS_SUCCESS},
                 {STATUS_UNSUCCESSFUL, false, STATUS_UNSUCCESSFUL}};
    std::filesystem::create_directories(L("C:"));
    phone_->listings["\\"] = {Dir("C:")};
    // The top folder is listed once, so that C: has an entry in its parent before each case
    // refreshes it.
    Refresh("\\", FALSE);
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i);
        // Each case uses a new name, so no earlier record, phone content or scripted result can
        // affect it.
        const std::string name = "e" + std::to_string(i++) + ".txt";
        phone_->listings["\\C:"] = {{name, false, SyncTarget::Mobile, T0, "old"}};
        phone_->uploadResult[name] = c.status;
        LocalFile("C:/" + name, "my edit", T0 + 100);
        const std::size_t boxesBefore = boxes_->Boxes().size();
        CFolderSync sync(*driver_);
        // The previous case's map of C: is dropped, so the refresh builds it afresh from the
        // current listing.
        tree_->RemoveFolderMap("\\C:");
        sync.RefreshFolder(tree_.get(), "\\C:", "\\P\\C:", FALSE, nullptr);
        CFileObject* o = tree_->FindFolderMap("\\C:")->FindObject(name);
        ASSERT_NE(o, nullptr);
        EXPECT_FALSE(o->IsFailed()); // a later write of it still goes up
        EXPECT_EQ(Content("C:/" + name), "my edit");
        const SyncRecord r = Record("C:/" + name);
        EXPECT_TRUE(IsUploadWaiting(r));
        EXPECT_EQ(r.SyncOff, 0u);
        EXPECT_EQ(r.Status, SyncRecordStatusFromNtStatus(c.status));
        EXPECT_EQ(MTime("C:/" + name), T0 + 100);
        if (c.box) {
            EXPECT_TRUE(boxes_->WaitForOpened(boxesBefore + 1));
        }
        // The same call straight, for its answer.
        o->SetFailed(FALSE);
        o->SetSyncAction(SyncTarget::Mobile);
        EXPECT_EQ(sync.SyncFile(GetObjectLocalPath(o), phone_.get(), o, nullptr), c.result);
    }
}

// A download that fails over a file of the user's leaves its content, its
// times and its place in synchronisation: the failure shows in its record,
// whose base stays, and the next listing fetches it.
TEST_F(FolderSyncTest, AFailedDownloadLeavesTheUsersFileAsItIs) {
    std::filesystem::create_directories(L("C:"));
    phone_->listings["\\"] = {Dir("C:")};
    Refresh("\\", FALSE);
    LocalFile("C:/doc.txt", "mine", T0);
    SyncRecord base;
    base.Kind = SyncRecordKind::MobileFile;
    base.ModifiedTime = T0;
    base.RemoteModifiedTime = T0;
    base.RemoteSize = 4;
    // A base record in step with the drive copy (time T0, size 4), so the phone's T0 + 500 reads
    // as the newer side.
    ASSERT_TRUE(WriteSyncRecord(L("C:/doc.txt"), &base, FALSE, TRUE));
    phone_->listings["\\C:"] = {{"doc.txt", false, SyncTarget::LocalPC, T0 + 500, "phone edit"}};
    phone_->downloadResult["doc.txt"] = STATUS_UNSUCCESSFUL;
    Refresh("\\C:", FALSE);
    EXPECT_EQ(Content("C:/doc.txt"), "mine");
    EXPECT_EQ(MTime("C:/doc.txt"), T0);
    SyncRecord r = Record("C:/doc.txt");
    EXPECT_EQ(r.SyncOff, 0u);
    EXPECT_EQ(r.Status, SyncRecordStatus::MobileAccessError);
    EXPECT_EQ(r.SyncTarget, SyncTarget::None);
    EXPECT_EQ(r.ModifiedTime, T0);
    EXPECT_EQ(r.RemoteModifiedTime, T0);

    // The next listing downloads again; the content is still "phone edit" because emplace kept the
    // first listing's entry.
    phone_->downloadResult.clear();
    Refresh("\\C:", FALSE);
    EXPECT_EQ(Content("C:/doc.txt"), "phone edit");
    r = Record("C:/doc.txt");
    EXPECT_EQ(r.Status, SyncRecordStatus::Ok);
    EXPECT_EQ(r.ModifiedTime, T0 + 500);
}

// An upload whose phone time cannot be read: the phone got the drive copy's
// time with the content, so the record takes that, and the drive copy keeps
// it (never a time of the engine's clock, never 1970).
TEST_F(FolderSyncTest, AnUploadWhosePhoneTimeCannotBeReadTakesTheDriveCopysTime) {
    std::filesystem::create_directories(L("C:"));
    phone_->listings["\\"] = {Dir("C:")};
    Refresh("\\", FALSE);
    phone_->listings["\\C:"] = {{"mine.txt", false, SyncTarget::Mobile, T0, "old"}};
    LocalFile("C:/mine.txt", "my edit", T0 + 50);
    // After the upload succeeds the phone's time cannot be read, so the record takes the drive
    // copy's T0 + 50, and 7 is the length of "my edit".
    phone_->infoFails = true;
    Refresh("\\C:", FALSE);
    EXPECT_EQ(phone_->phoneFiles["\\C:\\mine.txt"], "my edit");
    EXPECT_EQ(MTime("C:/mine.txt"), T0 + 50);
    const SyncRecord r = Record("C:/mine.txt");
    EXPECT_EQ(r.ModifiedTime, T0 + 50);
    EXPECT_EQ(r.RemoteModifiedTime, T0 + 50);
    EXPECT_EQ(r.RemoteSize, 7u);
    EXPECT_FALSE(IsUploadWaiting(r));
}

// A full phone on download ends the folder's copies; on upload it only fails that one file.
TEST_F(FolderSyncTest, FullPhoneOnDownloadStopsTheFolderOnUploadGoesOn) {
    std::filesystem::create_directories(L("C:"));
    phone_->listings["\\"] = {Dir("C:")};
    Refresh("\\", FALSE);
    // Download: the first failing file stops every later one of the folder.
    // The table order of the map is not the listing order, so every file is
    // a download that fails: exactly one copy is tried.
    phone_->listings["\\C:"] = {{"a", false, SyncTarget::LocalPC, T0, "a"},
                                {"b", false, SyncTarget::LocalPC, T0, "b"},
                                {"c", false, SyncTarget::LocalPC, T0, "c"}};
    for (const char* n : {"a", "b", "c"}) {
        phone_->downloadResult[n] = STATUS_NO_MEMORY;
    }
    phone_->copies.clear();
    Refresh("\\C:", FALSE);
    // Only one of the three downloads is tried; the two that are skipped are marked cancelled, and
    // all three are excluded.
    EXPECT_EQ(phone_->copies.size(), 1u);
    int cancelled = 0;
    for (const char* n : {"a", "b", "c"}) {
        const SyncRecord r = Record(std::string("C:/") + n);
        EXPECT_EQ(r.SyncOff, 1u);
        cancelled += r.Status == SyncRecordStatus::CancelledByUser ? 1 : 0;
    }
    EXPECT_EQ(cancelled, 2);

    // Upload: every file is still tried.
    phone_->listings["\\C:"] = {{"d", false, SyncTarget::Mobile, T0, ""},
                                {"e", false, SyncTarget::Mobile, T0, ""},
                                {"f", false, SyncTarget::Mobile, T0, ""}};
    for (const char* n : {"d", "e", "f"}) {
        phone_->uploadResult[n] = STATUS_NO_MEMORY;
        LocalFile(std::string("C:/") + n, n);
    }
    phone_->copies.clear();
    Refresh("\\C:", FALSE);
    EXPECT_EQ(phone_->copies.size(), 3u);
    // Each of the three failed uploads opens its own error box.
    EXPECT_TRUE(boxes_->WaitForOpened(3));
}

TEST_F(FolderSyncTest, UploadsStoppedByAFailedDownloadKeepTheirEdit) {
    std::filesystem::create_directories(L("C:"));
    phone_->listings["\\"] = {Dir("C:")};
    Refresh("\\", FALSE);
    // Whichever comes first, the upload either fails (cancelled) or is
    // marked cancelled by the stop: its edit stays marked either way.
    phone_->listings["\\C:"] = {{"down", false, SyncTarget::LocalPC, T0, "x"},
                                {"up", false, SyncTarget::Mobile, T0, ""}};
    phone_->downloadResult["down"] = STATUS_CANCELLED;
    phone_->uploadResult["up"] = STATUS_CANCELLED;
    LocalFile("C:/up", "local edit", T0 + 10);
    Refresh("\\C:", FALSE);
    EXPECT_EQ(Record("C:/up").LocalChanged, 1u);
    EXPECT_EQ(Content("C:/up"), "local edit");
}

// Both limits are exclusive: exactly 10 entries with kProgressByteThreshold bytes opens no dialog,
// while one more entry or one more byte opens one.
TEST_F(FolderSyncTest, DialogOnlyForFoldersWorthIt) {
    std::filesystem::create_directories(L("C:"));
    phone_->listings["\\"] = {Dir("C:")};
    Refresh("\\", FALSE);
    struct Case {
        int entries;
        std::size_t bytes; // of the one file to download
        bool dialog;
    } cases[] = {{10, 326370, false}, {11, 0, true}, {10, 326371, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        std::vector<PhoneItem> items;
        items.push_back({"big", false, SyncTarget::LocalPC, T0, std::string(c.bytes, 'x')});
        // The entry count includes "big", so the loop adds entries - 1 files with no transfer
        // decided.
        for (int i = 1; i < c.entries; ++i) {
            items.push_back({"f" + std::to_string(i), false, SyncTarget::None, T0, ""});
        }
        phone_->listings["\\C:"] = items;
        // Cleared so that emplace stores this case's "big" content rather than the size from the
        // case before.
        phone_->phoneFiles.clear();
        FakeProgressWindows windows;
        Refresh("\\C:", FALSE);
        EXPECT_EQ(windows.Count(), c.dialog ? 1u : 0u);
    }
}

// With mode 1 a file that has no drive copy becomes an empty, excluded placeholder with time 0 and
// status CancelledByUser, while a file that has one is downloaded.
TEST_F(FolderSyncTest, SyncModeOneLeavesPlaceholdersForFilesWithoutLocalCopy) {
    syncMode_ = 1;
    std::filesystem::create_directories(L("C:"));
    phone_->listings["\\"] = {Dir("C:")};
    phone_->listings["\\C:"] = {{"only-phone", false, SyncTarget::LocalPC, T0, "phone"},
                                {"both", false, SyncTarget::LocalPC, T0 + 9, "newer"}};
    LocalFile("C:/both", "older", T0);
    Refresh("\\");
    EXPECT_EQ(Content("C:/only-phone"), "");
    const SyncRecord r = Record("C:/only-phone");
    EXPECT_EQ(r.SyncOff, 1u);
    EXPECT_EQ(r.Status, SyncRecordStatus::CancelledByUser);
    EXPECT_EQ(MTime("C:/only-phone"), 0);
    EXPECT_EQ(Content("C:/both"), "newer");
}
