/*
 * Tests the sync record functions against real extended attributes in a temporary folder. It
 * covers reads and writes, the folder SyncOff rules, records that follow renames, folder creation,
 * the tree and single-file SyncOff switches, the failure handlers on mirror-tree objects, and the
 * daemon marks each write sets. SetUp skips a test when the file system refuses user attributes,
 * and points KESTRUNE_ROOT into the temporary folder. P makes a relative name absolute; File,
 * Folder, Read and Write wrap setup and the functions under test.
 */
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "common/syncrecord/SyncRecordCodec.h"
#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "kestrune/core/engine/testing/FakeDeviceDriver.h"
#include "kestrune/core/ifilesystem/testing/FakeFileSystem.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "platform/fsd/FakeFsdDevice.h"
#include "platform/fsd/FsdHandUpOpensMark.h"
#include "platform/fsd/FsdOfflineMarks.h"
#include "platform/paths/DosDevices.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace kestrune;

namespace {

// Reads the whole file as text; a missing file gives an empty string.
std::string Content(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The modification time in seconds. st starts zeroed, so a failed stat gives 0.
std::int64_t MTime(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtime;
}

// A non-empty record with a fixed ModifiedTime and RemoteSize, so a test can recognise it after a
// round trip.
SyncRecord Record(SyncRecordKind kind, std::uint32_t syncOff = 0) {
    SyncRecord r;
    r.Kind = kind;
    r.SyncOff = syncOff;
    r.ModifiedTime = 1'600'000'000;
    r.RemoteSize = 42;
    return r;
}

class SyncRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // KESTRUNE_TEST_TMP lets the folder live on a file system that supports user attributes;
        // /tmp is used otherwise.
        const char* base = std::getenv("KESTRUNE_TEST_TMP");
        std::string b = base ? base : "/tmp";
        std::filesystem::create_directories(b);
        std::string templ = b + "/syncrec-XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        // Probes user attributes on the test folder itself, since every test stores its records
        // there.
        if (::setxattr(dir_.c_str(), "user.probe", "1", 1, 0) != 0) {
            GTEST_SKIP() << "no user xattrs on " << dir_;
        }
        ::setenv("KESTRUNE_ROOT", (dir_ + "/root").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
    void File(const std::string& rel, const std::string& content = "data") {
        std::ofstream(P(rel)) << content;
    }
    void Folder(const std::string& rel) { std::filesystem::create_directories(P(rel)); }
    SyncRecord Read(const std::string& rel, bool folder) {
        SyncRecord r;
        ReadSyncRecord(P(rel), &r, folder ? TRUE : FALSE);
        return r;
    }
    // Stores r as it is. A folder without a record is first written as
    // included, so it is written a second time to take r's SyncOff.
    void Write(const std::string& rel, SyncRecord r, bool folder) {
        // For example, writing SyncOff 1 to a folder without a record stores 0 on the first pass.
        // The second pass stores 1, because keepSyncOff is FALSE and a record now exists.
        for (int i = 0; i < (folder ? 2 : 1); ++i) {
            SyncRecord copy = r;
            ASSERT_TRUE(WriteSyncRecord(P(rel), &copy, folder ? TRUE : FALSE, FALSE));
        }
    }

    std::string dir_;
};

using TestDriver = kestrune::testing::FakeDeviceDriver;
} // namespace

TEST_F(SyncRecordTest, AllZeroOrMissingRecordReadsAsNone) {
    File("f");
    SyncRecord r;
    r.Kind = SyncRecordKind::MobileFile;
    // r is filled with a kind first, to show that a failed read clears it.
    EXPECT_FALSE(ReadSyncRecord(P("f"), &r, FALSE));
    EXPECT_TRUE(r.IsEmpty());
    Write("f", SyncRecord{}, false);
    // An all-zero record that is stored still reads back as no record.
    EXPECT_FALSE(ReadSyncRecord(P("f"), &r, FALSE));
    Write("f", Record(SyncRecordKind::MobileFile), false);
    EXPECT_TRUE(ReadSyncRecord(P("f"), &r, FALSE));
    EXPECT_EQ(r.RemoteSize, 42u);
    // Opened as the wrong kind: no record.
    EXPECT_FALSE(ReadSyncRecord(P("f"), &r, TRUE));
    EXPECT_TRUE(r.IsEmpty());
    // The stored value is the record without its trailing zeros.
    char value[2048];
    // getxattr returns the stored value's length in bytes, which the test expects to be 45 for
    // this record.
    EXPECT_EQ(::getxattr(P("f").c_str(), SYNC_RECORD_XATTR_NAME, value, sizeof value), 45);
}

TEST_F(SyncRecordTest, FolderKeepsItsExclusionFileTakesWhatIsGiven) {
    struct Case {
        // stored is -1 for no stored record, otherwise the SyncOff written first; keep is the
        // keepSyncOff given.
        int stored; // -1: no stored record
        BOOL keep;
        std::uint32_t given;
        std::uint32_t folderResult;
    } cases[] = {
        {-1, TRUE, 1, 0}, {-1, FALSE, 1, 0}, {1, TRUE, 0, 1},
        {1, FALSE, 0, 0}, {0, TRUE, 1, 0},   {0, FALSE, 1, 1},
    };
    // i labels the trace and names a fresh folder and file for each case. For example, {1, TRUE,
    // 0, 1} keeps the stored 1, {0, FALSE, 1, 1} takes the given 1, and no stored record always
    // gives 0.
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i);
        const std::string d = "d" + std::to_string(i), f = "f" + std::to_string(i);
        ++i;
        Folder(d);
        File(f);
        if (c.stored >= 0) {
            Write(d, Record(SyncRecordKind::MobileFolder, c.stored), true);
            Write(f, Record(SyncRecordKind::MobileFile, c.stored), false);
        }
        SyncRecord folderRecord = Record(SyncRecordKind::MobileFolder, c.given);
        ASSERT_TRUE(WriteSyncRecord(P(d), &folderRecord, TRUE, c.keep));
        // The record passed in was changed to what was written, and the stored value agrees with
        // it.
        EXPECT_EQ(folderRecord.SyncOff, c.folderResult);
        EXPECT_EQ(Read(d, true).SyncOff, c.folderResult);

        SyncRecord fileRecord = Record(SyncRecordKind::MobileFile, c.given);
        ASSERT_TRUE(WriteSyncRecord(P(f), &fileRecord, FALSE, c.keep));
        // A file stores the given SyncOff whatever was stored and whatever keepSyncOff says.
        EXPECT_EQ(Read(f, false).SyncOff, c.given);
    }
    SyncRecord r = Record(SyncRecordKind::MobileFile);
    EXPECT_FALSE(WriteSyncRecord(P("missing"), &r, FALSE, TRUE));
    // f0 is a file, so writing it as a folder fails.
    EXPECT_FALSE(WriteSyncRecord(P("f0"), &r, TRUE, TRUE)); // a file is no folder
}

// The records sit in the items' own attributes, so they move with both a file rename and a folder
// rename.
TEST_F(SyncRecordTest, RecordSurvivesARename) {
    Folder("a");
    File("a/x.jpg");
    Write("a", Record(SyncRecordKind::MobileFolder, 1), true);
    Write("a/x.jpg", Record(SyncRecordKind::MobileFile), false);
    std::filesystem::rename(P("a/x.jpg"), P("a/y.jpg"));
    std::filesystem::rename(P("a"), P("b"));
    EXPECT_EQ(Read("b", true).SyncOff, 1u);
    EXPECT_EQ(Read("b/y.jpg", false).Kind, SyncRecordKind::MobileFile);
    EXPECT_EQ(Read("b/y.jpg", false).ModifiedTime, 1'600'000'000);
}

TEST_F(SyncRecordTest, CreateFolderWithRecordOpensAnExistingFolder) {
    SyncRecord root;
    root.Kind = SyncRecordKind::RootFolder;
    root.SetPhoneSerial("35481234");
    ASSERT_TRUE(CreateFolderWithRecord(P("Phone"), root));
    EXPECT_EQ(Read("Phone", true).GetPhoneSerial(), "35481234");
    SyncRecord other = Record(SyncRecordKind::MobileFolder);
    // A second create on the existing folder succeeds but keeps the first record. Creating where a
    // file stands fails.
    EXPECT_TRUE(CreateFolderWithRecord(P("Phone"), other));
    EXPECT_EQ(Read("Phone", true).Kind, SyncRecordKind::RootFolder);
    File("file");
    EXPECT_FALSE(CreateFolderWithRecord(P("file"), other));
}

// top holds a recordless file, a RootFolder with a recorded file inside, and a link to a recorded
// folder outside. Only top, top/sub and their recorded files may change.
TEST_F(SyncRecordTest, SetTreeSyncOffSkipsRootFoldersRecordlessItemsAndLinks) {
    Folder("top/sub");
    Folder("top/Other");
    Folder("outside");
    File("top/a");
    File("top/sub/b");
    File("top/norecord");
    File("top/Other/c");
    File("outside/o");
    Write("top", Record(SyncRecordKind::MobileFolder), true);
    Write("top/a", Record(SyncRecordKind::MobileFile), false);
    Write("top/sub", Record(SyncRecordKind::MobileFolder), true);
    Write("top/sub/b", Record(SyncRecordKind::MobileFile), false);
    Write("top/Other", Record(SyncRecordKind::RootFolder), true);
    Write("top/Other/c", Record(SyncRecordKind::MobileFile), false);
    Write("outside", Record(SyncRecordKind::MobileFolder), true);
    Write("outside/o", Record(SyncRecordKind::MobileFile), false);
    ASSERT_EQ(::symlink(P("outside").c_str(), P("top/link").c_str()), 0);

    // Both directions run on the same tree, so switching back on is checked after switching off.
    for (BOOL off : {TRUE, FALSE}) {
        EXPECT_TRUE(SetTreeSyncOff(P("top"), off));
        for (const char* rel : {"top", "top/sub"}) {
            EXPECT_EQ(Read(rel, true).SyncOff, off ? 1u : 0u) << rel;
        }
        for (const char* rel : {"top/a", "top/sub/b"}) {
            EXPECT_EQ(Read(rel, false).SyncOff, off ? 1u : 0u) << rel;
        }
        EXPECT_TRUE(Read("top/norecord", false).IsEmpty());
        // The RootFolder and its content stay at 0, as does the folder reachable only through the
        // link.
        EXPECT_EQ(Read("top/Other", true).SyncOff, 0u);
        EXPECT_EQ(Read("top/Other/c", false).SyncOff, 0u);
        EXPECT_EQ(Read("outside", true).SyncOff, 0u);
        EXPECT_EQ(Read("outside/o", false).SyncOff, 0u);
    }
}

TEST_F(SyncRecordTest, SetSyncOffOfOneFile) {
    File("plain");
    // A file without a record stays without one, and SetSyncOff still returns TRUE.
    EXPECT_TRUE(SetSyncOff(P("plain"), TRUE));
    EXPECT_TRUE(Read("plain", false).IsEmpty());

    File("f");
    SyncRecord r = Record(SyncRecordKind::MobileFile);
    r.SyncTarget = SyncTarget::Mobile;
    Write("f", r, false);
    EXPECT_TRUE(SetSyncOff(P("f"), TRUE));
    SyncRecord got = Read("f", false);
    EXPECT_EQ(got.SyncOff, 1u);
    EXPECT_EQ(got.SyncTarget, SyncTarget::None);
    // Switching off set the file's time to the record's ModifiedTime.
    EXPECT_EQ(MTime(P("f")), 1'600'000'000);
    EXPECT_TRUE(SetSyncOff(P("f"), FALSE));
    EXPECT_EQ(Read("f", false).SyncOff, 0u);
}

// A failed transfer never touches a user's file: its content, times and
// inclusion stay, and its stored record takes the failure's status with no
// transfer pending. Only a missing copy is made, as an excluded placeholder
// at time 0 (with status 0 too). A failed upload leaves the file waiting to
// go to the phone, included.
TEST_F(SyncRecordTest, ObjectRecordsAndMarkSyncFailed) {
    Folder("drive/P/C:");
    // With X: mapped to the drive folder, the object path \C:\a.jpg of file system P resolves to
    // drive/P/C:/a.jpg.
    ASSERT_TRUE(paths::DefineDosDevice(0, "X:", P("drive")));
    TestDriver driver('X');
    CFileSystemMap tree("{P}", &driver);
    kestrune::testing::FakeFileSystem fs("P", &tree);
    tree.SetFileSystem(&fs);

    // Only tree objects are made here; the files for a.jpg and d.jpg are written next, and b.jpg
    // and c.jpg stay missing.
    CFileObject* existing = tree.GetObject("\\C:\\a.jpg", {.create = true});
    CFileObject* missing = tree.GetObject("\\C:\\b.jpg", {.create = true});
    CFileObject* norecord = tree.GetObject("\\C:\\c.jpg", {.create = true});
    CFileObject* upload = tree.GetObject("\\C:\\d.jpg", {.create = true});
    ASSERT_TRUE(existing && missing && norecord && upload);
    EXPECT_EQ(GetObjectLocalPath(existing), "X:\\P\\C:\\a.jpg");
    File("drive/P/C:/a.jpg", "kept");
    File("drive/P/C:/d.jpg", "edit");
    for (const char* name : {"a.jpg", "d.jpg"}) {
        // Both times are set to 1'650'000'000 so the test can check that failure handling leaves
        // them alone.
        struct timespec times[2] = {{1'650'000'000, 0}, {1'650'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, P(std::string("drive/P/C:/") + name).c_str(), times, 0), 0);
        Write(std::string("drive/P/C:/") + name, Record(SyncRecordKind::MobileFile), false);
    }

    struct Case {
        CFileObject* object;
        std::uint32_t status;
        SyncRecordStatus expected;
    } cases[] = {{existing, 0xC0000017, SyncRecordStatus::MobileMemoryFull},
                 {existing, 0xC0000022, SyncRecordStatus::GeneralAccessError},
                 {missing, 0, SyncRecordStatus::Ok}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Each case gives the object a fresh record with a pending download and a remote time, so
        // the checks show what MarkSyncFailed keeps.
        auto record = std::make_unique<SyncRecord>(Record(SyncRecordKind::MobileFile));
        record->SyncTarget = SyncTarget::LocalPC;
        record->RemoteModifiedTime = 1'700'000'000;
        c.object->SetSyncRecord(std::move(record));
        c.object->SetFailed(FALSE);
        MarkSyncFailed(c.object, static_cast<NTSTATUS>(c.status));
        EXPECT_TRUE(c.object->IsFailed());
        SyncRecord stored;
        ASSERT_TRUE(ReadObjectSyncRecord(c.object, &stored));
        EXPECT_EQ(stored.Status, c.expected);
        EXPECT_EQ(stored.SyncTarget, SyncTarget::None);
        // For the user's file, the stored record is the base: its RemoteModifiedTime is still 0,
        // not the object's 1'700'000'000, and its times are unchanged.
        if (c.object == existing) {
            // What was stored stays the base; nothing is excluded.
            EXPECT_EQ(stored.SyncOff, 0u);
            EXPECT_EQ(stored.ModifiedTime, 1'600'000'000);
            EXPECT_EQ(stored.RemoteModifiedTime, 0);
            EXPECT_EQ(MTime(P("drive/P/C:/a.jpg")), 1'650'000'000);
        } else {
            EXPECT_EQ(stored.SyncOff, 1u); // excluded even with status 0
            EXPECT_EQ(stored.ModifiedTime, 0);
            // Time 0 shows the missing file was created here; a file that already existed would
            // keep its time.
            EXPECT_EQ(MTime(P("drive/P/C:/b.jpg")), 0);
        }
    }
    EXPECT_EQ(Content(P("drive/P/C:/a.jpg")), "kept");
    EXPECT_EQ(Content(P("drive/P/C:/b.jpg")), ""); // an empty placeholder

    // An upload whose remote time matches the record's, with Mobile as its pending action, to fail
    // below.
    auto sent = std::make_unique<SyncRecord>(Record(SyncRecordKind::MobileFile));
    sent->RemoteModifiedTime = 1'600'000'000;
    upload->SetSyncRecord(std::move(sent));
    upload->SetSyncAction(SyncTarget::Mobile);
    EXPECT_TRUE(MarkUploadFailed(upload, STATUS_NO_MEMORY));
    // The upload is not marked failed, and its pending action is cleared.
    EXPECT_FALSE(upload->IsFailed());
    EXPECT_EQ(upload->GetSyncAction(), SyncTarget::None);
    const SyncRecord waiting = Read("drive/P/C:/d.jpg", false);
    EXPECT_TRUE(IsUploadWaiting(waiting));
    EXPECT_EQ(waiting.SyncOff, 0u);
    EXPECT_EQ(waiting.Status, SyncRecordStatus::MobileMemoryFull);
    EXPECT_EQ(waiting.ModifiedTime, 1'600'000'000);
    EXPECT_EQ(waiting.RemoteModifiedTime, 1'600'000'000);
    // The file's time and content are left as the user made them.
    EXPECT_EQ(MTime(P("drive/P/C:/d.jpg")), 1'650'000'000);
    EXPECT_EQ(Content(P("drive/P/C:/d.jpg")), "edit");

    // Without a record copy the object is not even marked failed, and no placeholder is created.
    MarkSyncFailed(norecord, STATUS_UNSUCCESSFUL); // no record copy: nothing
    EXPECT_FALSE(norecord->IsFailed());
    EXPECT_FALSE(std::filesystem::exists(P("drive/P/C:/c.jpg")));
    EXPECT_FALSE(SaveObjectSyncRecord(norecord));
    EXPECT_FALSE(MarkUploadFailed(norecord, STATUS_UNSUCCESSFUL));

    // Changes only the object's copy; reading the file back proves SaveObjectSyncRecord wrote it.
    existing->GetSyncRecord()->RemoteSize = 7;
    ASSERT_TRUE(SaveObjectSyncRecord(existing));
    EXPECT_EQ(Read("drive/P/C:/a.jpg", false).RemoteSize, 7u);
    // Removes the X: mapping so later tests do not find it defined.
    paths::DefineDosDevice(paths::DDD_REMOVE_DEFINITION, "X:", "");
}

// The daemon's no-offline mark is on a file exactly while its record says
// the content never arrived, however the record is written; never on a
// folder. Its local-only mark is on a file or folder exactly while the
// record keeps it out of synchronisation; its hand-up-opens mark on a file
// while the record asks for the phone's copy (never on a folder). A file
// just made gets the same marks from its first record.
TEST_F(SyncRecordTest, TheDaemonsMarksFollowTheRecord) {
    // Each lambda only tests whether the attribute exists: lgetxattr with a null buffer returns
    // the size, or -1 when it is absent.
    const auto marked = [this](const std::string& rel) {
        return ::lgetxattr(P(rel).c_str(), fsd::FSD_NO_OFFLINE_XATTR_NAME, nullptr, 0) >= 0;
    };
    const auto opensMarked = [this](const std::string& rel) {
        return ::lgetxattr(P(rel).c_str(), fsd::FSD_HAND_UP_OPENS_XATTR_NAME, nullptr, 0) >= 0;
    };
    const auto free = [this](const std::string& rel) {
        return ::lgetxattr(P(rel).c_str(), fsd::FSD_LOCAL_ONLY_XATTR_NAME, nullptr, 0) >= 0;
    };
    const auto record = [](SyncRecordKind kind, std::uint32_t off, SyncTarget target) {
        SyncRecord r = Record(kind, off);
        r.SyncTarget = target;
        return r;
    };
    File("f", "");
    ntfile::FileIdentity id;
    // The identity is taken again after each identity-checked write, because the write moves the
    // change time.
    ASSERT_TRUE(QueryItemIdentity(P("f"), FALSE, id));
    const struct Step {
        const char* what;
        SyncRecord record;
        bool onItem; // written by WriteSyncRecordOnItem
        bool mark;
        bool opens;
    } steps[] = {
        {"download failed", record(SyncRecordKind::MobileFile, 1, SyncTarget::LocalPC), false, true,
         true},
        {"written again", record(SyncRecordKind::MobileFile, 1, SyncTarget::LocalPC), false, true,
         true},
        {"content arrived", record(SyncRecordKind::MobileFile, 0, SyncTarget::None), true, false,
         false},
        {"failed again", record(SyncRecordKind::MobileFile, 1, SyncTarget::LocalPC), true, true,
         true},
        {"to download", record(SyncRecordKind::MobileFile, 0, SyncTarget::LocalPC), false, false,
         true},
        {"excluded", record(SyncRecordKind::MobileFile, 1, SyncTarget::None), false, false, false},
        {"uploaded", record(SyncRecordKind::MobileFile, 0, SyncTarget::Mobile), false, false,
         false},
        {"not a phone file", record(SyncRecordKind::Ignored, 1, SyncTarget::LocalPC), false, false,
         false},
    };
    // Every step rewrites the same file f over the previous step's state, so each mark must be
    // both added and removed. For example, "to download" (SyncOff 0, LocalPC) carries only the
    // hand-up-opens mark. "download failed" (SyncOff 1, LocalPC) carries both file marks. An
    // Ignored kind carries neither.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        SyncRecord r = s.record;
        if (s.onItem) {
            ASSERT_EQ(WriteSyncRecordOnItem(P("f"), &r, FALSE, FALSE, id), STATUS_SUCCESS);
            ASSERT_TRUE(QueryItemIdentity(P("f"), FALSE, id)); // the change time moved
        } else {
            ASSERT_TRUE(WriteSyncRecord(P("f"), &r, FALSE, FALSE));
        }
        EXPECT_EQ(Read("f", false).SyncOff, s.record.SyncOff);
        EXPECT_EQ(marked("f"), s.mark);
        EXPECT_EQ(opensMarked("f"), s.opens);
        // The local-only mark follows IsSyncExcluded of the same record.
        EXPECT_EQ(free("f"), IsSyncExcluded(s.record) != FALSE);
        // A file just made gets the same from its first record.
        const std::string fresh = std::string("new, ") + s.what;
        // Each fresh file is new and empty, so WriteNewFileSyncRecord, which only adds set marks,
        // starts from none.
        File(fresh, "");
        ASSERT_TRUE(WriteNewFileSyncRecord(P(fresh), s.record));
        EXPECT_EQ(Read(fresh, false).SyncOff, s.record.SyncOff);
        EXPECT_EQ(marked(fresh), s.mark);
        EXPECT_EQ(opensMarked(fresh), s.opens);
        EXPECT_EQ(free(fresh), IsSyncExcluded(s.record) != FALSE);
    }
    // Switching a failed file's synchronisation back on clears both marks.
    Write("f", record(SyncRecordKind::MobileFile, 1, SyncTarget::LocalPC), false);
    ASSERT_TRUE(marked("f"));
    ASSERT_TRUE(free("f"));
    // Switching on rewrites the record with SyncOff 0 and target None, which drops all three
    // marks.
    SetSyncOff(P("f"), FALSE);
    EXPECT_FALSE(marked("f"));
    EXPECT_FALSE(opensMarked("f"));
    EXPECT_FALSE(free("f"));

    Folder("d");
    // A folder given a file-kind record with a download pending still gets only the local-only
    // mark.
    Write("d", record(SyncRecordKind::MobileFile, 1, SyncTarget::LocalPC), true);
    EXPECT_EQ(Read("d", true).SyncOff, 1u);
    EXPECT_FALSE(marked("d"));
    EXPECT_FALSE(opensMarked("d"));
    EXPECT_TRUE(free("d"));
    // Switching the tree back on removes the folder's local-only mark.
    SetTreeSyncOff(P("d"), FALSE);
    EXPECT_FALSE(free("d"));
}
