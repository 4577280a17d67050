#include <gtest/gtest.h>

#include <fstream>

#include "kestrune/core/engine/testing/EngineFixture.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/rootfolders/RootFolders.h"

namespace kestrune::testing {
namespace {

using Type = FsdRequestType;
using Events = std::vector<std::string>;

class DispatchIrjTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        p_ = &AddPhone("P");
        driver_->ClearEvents();
    }

    // "op path arg" of every call the phone saw.
    std::vector<std::string> PhoneCalls(FakePhone& phone) const {
        std::vector<std::string> out;
        for (const auto& c : phone.fs.Calls()) {
            out.push_back(c.op + " " + c.path + (c.arg.empty() ? "" : " " + c.arg) +
                          (c.object != nullptr && c.isFolder ? " [folder]" : ""));
        }
        return out;
    }

    FakePhone* p_ = nullptr;
};

TEST_F(DispatchIrjTest, FolderQueryRefreshesOnlyAStaleFolder) {
    p_->fs.SetUpToDate(true);
    EXPECT_EQ(Request(Type::FolderQuery, "\\P\\C:\\Images").Send(*driver_), STATUS_SUCCESS);
    EXPECT_TRUE(driver_->Events().empty());

    p_->fs.SetUpToDate(false);
    EXPECT_EQ(Request(Type::FolderQuery, "\\P\\C:\\Images").Send(*driver_), STATUS_SUCCESS);
    EXPECT_EQ(Request(Type::FolderQuery, "\\P").Send(*driver_), STATUS_SUCCESS);
    EXPECT_EQ(Request(Type::FolderQuery, "\\Other\\x").Send(*driver_), STATUS_SUCCESS);
    EXPECT_EQ(driver_->Events(),
              (Events{"refresh \\C:\\Images \\P\\C:\\Images 0", "refresh \\ \\P 0"}));
    EXPECT_EQ(PhoneCalls(*p_), (std::vector<std::string>{"IsDirectoryUpToDate \\C:\\Images",
                                                         "IsDirectoryUpToDate \\C:\\Images",
                                                         "IsDirectoryUpToDate \\"}));
}

// The answer tells the driver how long the folder's listing stands (at
// most an hour); a folder of no phone is vouched for by nobody.
TEST_F(DispatchIrjTest, FolderQueryAnswerSaysHowLongTheListingStands) {
    struct Case {
        const char* path;
        std::int64_t seconds;
        DWORD ms;
    } cases[] = {{"\\P\\C:\\Images", 17, 17000},
                 {"\\P", 0, 0},
                 {"\\P\\C:", 90000, 3600000},
                 {"\\Other\\x", 17, 0}};
    for (const Case& c : cases) {
        p_->fs.SetListingStands(c.seconds);
        FsdRequest reply;
        EXPECT_EQ(Request(Type::FolderQuery, c.path).Send(*driver_, &reply), STATUS_SUCCESS);
        EXPECT_EQ(reply.ListingStandsMs, c.ms) << c.path;
    }
}

// A folder made on the phone is listed as it was made: the answer to its
// create says how long that listing stands; a refused create says nothing.
TEST_F(DispatchIrjTest, FolderCreateAnswerSaysHowLongTheNewListingStands) {
    p_->fs.SetListingStands(20);
    FsdRequest reply;
    EXPECT_EQ(Request(Type::CreateOrOpen, "\\P\\C:\\New", 1).Send(*driver_, &reply),
              STATUS_SUCCESS);
    EXPECT_EQ(reply.ListingStandsMs, 20000u);
    p_->fs.SetResult("DoCreateDirectory", STATUS_OBJECT_NAME_COLLISION);
    FsdRequest refused;
    EXPECT_EQ(Request(Type::CreateOrOpen, "\\P\\C:\\Taken", 1).Send(*driver_, &refused),
              STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(refused.ListingStandsMs, 0u);
    // A file's create says nothing of listings.
    FsdRequest file;
    EXPECT_EQ(Request(Type::CreateOrOpen, "\\P\\C:\\a.txt").Send(*driver_, &file), STATUS_SUCCESS);
    EXPECT_EQ(file.ListingStandsMs, 0u);
}

TEST_F(DispatchIrjTest, CreateAndOpenReachTheRightOperation) {
    p_->fs.SetResult("DoCreateDirectory", STATUS_OBJECT_NAME_INVALID);
    EXPECT_EQ(Request(Type::CreateOrOpen, "\\P\\C:\\New", 1).Send(*driver_),
              STATUS_OBJECT_NAME_INVALID);
    EXPECT_EQ(Request(Type::CreateOrOpen, "\\P\\C:\\a.txt", 0, 1).Send(*driver_), STATUS_SUCCESS);
    EXPECT_EQ(Request(Type::CreateOrOpen, "\\P\\C:\\Docs\\n.txt").Send(*driver_), STATUS_SUCCESS);
    EXPECT_EQ(Request(Type::CreateOrOpen, "\\P\\top.txt").Send(*driver_), STATUS_SUCCESS);
    EXPECT_EQ(PhoneCalls(*p_), (std::vector<std::string>{
                                   "DoCreateDirectory \\C:\\New [folder]",
                                   "CollectRemoteFile \\C:\\a.txt",
                                   "DoOpenFile \\C:\\a.txt a.txt",
                                   "DoCreateFile \\C:\\Docs n.txt [folder]",
                                   "CollectRemoteFile \\C:\\Docs\\n.txt",
                                   "DoCreateFile \\ top.txt [folder]",
                                   "CollectRemoteFile \\top.txt",
                               }));
    EXPECT_NE(p_->map.GetObject("\\C:\\Docs\\n.txt"), nullptr);
}

TEST_F(DispatchIrjTest, RefusedCreateLeavesNoFileObject) {
    p_->fs.SetResult("DoCreateFile", STATUS_ACCESS_DENIED);
    EXPECT_EQ(Request(Type::CreateOrOpen, "\\P\\C:\\n.txt").Send(*driver_), STATUS_ACCESS_DENIED);
    EXPECT_EQ(p_->map.GetObject("\\C:\\n.txt"), nullptr);
}

// The object is marked while its delete runs. A refused delete leaves it
// as it was (the item stays, and its later edits go to the phone); after a
// delete the tree forgets it, so a new item of that name starts clean.
TEST_F(DispatchIrjTest, DeleteMarksTheObject) {
    p_->fs.SetResult("DoDeleteFile", STATUS_ACCESS_DENIED);
    EXPECT_EQ(Request(Type::Delete, "\\P\\C:\\a.txt").Send(*driver_), STATUS_ACCESS_DENIED);
    CFileObject* a = p_->map.GetObject("\\C:\\a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(p_->fs.Calls("DoDeleteFile")[0].object, a);
    EXPECT_EQ(a->IsDeleteRequested(), FALSE);

    p_->fs.SetResult("DoDeleteFile", STATUS_SUCCESS);
    EXPECT_EQ(Request(Type::Delete, "\\P\\C:\\a.txt").Send(*driver_), STATUS_SUCCESS);
    EXPECT_EQ(p_->map.GetObject("\\C:\\a.txt"), nullptr);
}

TEST_F(DispatchIrjTest, ContentUpdateOnlyForKnownLiveFiles) {
    EXPECT_EQ(Request(Type::ContentUpdate, "\\P\\C:\\unknown.txt").Send(*driver_), STATUS_SUCCESS);
    EXPECT_EQ(p_->map.GetObject("\\C:\\unknown.txt"), nullptr);

    CFileObject* a = p_->map.GetObject("\\C:\\a.txt", {.create = true});
    CFileObject* gone = p_->map.GetObject("\\C:\\gone.txt", {.create = true});
    CFileObject* failed = p_->map.GetObject("\\C:\\failed.txt", {.create = true});
    gone->SetDeleteRequested(TRUE);
    failed->SetFailed(TRUE);
    p_->fs.ClearCalls();
    p_->fs.SetResult("DoUpdateFile", STATUS_NO_MEMORY);
    EXPECT_EQ(Request(Type::ContentUpdate, "\\P\\C:\\a.txt").Send(*driver_), STATUS_NO_MEMORY);
    EXPECT_EQ(Request(Type::ContentUpdate, "\\P\\C:\\gone.txt").Send(*driver_), STATUS_SUCCESS);
    EXPECT_EQ(Request(Type::ContentUpdate, "\\P\\C:\\failed.txt").Send(*driver_), STATUS_SUCCESS);
    auto updates = p_->fs.Calls("DoUpdateFile");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].object, a);
    EXPECT_EQ(updates[0].arg, "X:\\P\\C:\\a.txt");
}

TEST_F(DispatchIrjTest, MoveOutOfEveryPhoneFolderDeletesOnThePhone) {
    CFileObject* x = p_->map.GetObject("\\C:\\x.txt", {.create = true});
    x->SetDeleteRequested(TRUE);
    p_->fs.ClearCalls();
    p_->fs.SetResult("DoDeleteFile", STATUS_ACCESS_DENIED);
    EXPECT_EQ(Request(Type::RenameOrMove, "\\P\\C:\\x.txt?\\Other\\x.txt").Send(*driver_),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(x->IsDeleteRequested(), FALSE);
    EXPECT_EQ(p_->map.GetObject("\\C:\\x.txt"), x);
    p_->fs.SetResult("DoDeleteFile", STATUS_SUCCESS);
    EXPECT_EQ(Request(Type::RenameOrMove, "\\P\\C:\\x.txt?\\Other\\x.txt").Send(*driver_),
              STATUS_SUCCESS);
    EXPECT_EQ(PhoneCalls(*p_),
              (std::vector<std::string>{"DoDeleteFile \\C:\\x.txt", "DoDeleteFile \\C:\\x.txt"}));
    // Gone from the phone: the tree forgets it.
    EXPECT_EQ(p_->map.GetObject("\\C:\\x.txt"), nullptr);
}

// An item the tree does not know (renamed on the drive since the folder was
// listed) is deleted or renamed as the kind the drive holds.
TEST_F(DispatchIrjTest, AnItemTheTreeDoesNotKnowHasTheDrivesKind) {
    root_.MakeDir("drive/P/C:/Renamed");
    std::ofstream(drive_ + "/P/C:/file.txt") << "x";
    // The tree holds a stale entry of the other kind under the folder's name.
    p_->map.GetObject("\\C:\\Renamed", {.create = true});
    p_->fs.ClearCalls();
    Request(Type::Delete, "\\P\\C:\\Renamed").Send(*driver_);
    Request(Type::RenameOrMove, "\\P\\C:\\Renamed?\\P\\C:\\Other").Send(*driver_);
    Request(Type::Delete, "\\P\\C:\\file.txt").Send(*driver_);
    EXPECT_EQ(PhoneCalls(*p_), (std::vector<std::string>{
                                   "DoDeleteFile \\C:\\Renamed [folder]",
                                   "DoRenameFile \\C:\\Renamed \\C:\\Other [folder]",
                                   "CollectRemoteFile \\C:\\file.txt",
                                   "DoDeleteFile \\C:\\file.txt",
                               }));
}

// After a rename the tree holds the item under its new name, in place of
// what had that name; a refused rename leaves the tree as it was.
TEST_F(DispatchIrjTest, RenameMovesTheItemInTheTree) {
    CFileObject* a = p_->map.GetObject("\\C:\\a.txt", {.create = true});
    p_->map.GetObject("\\C:\\b.txt", {.create = true})->SetFailed(TRUE);
    p_->map.GetObject("\\C:\\Dir\\Sub\\c.txt", {.create = true});
    ASSERT_NE(p_->map.FindFolderMap("\\C:\\Dir\\Sub"), nullptr);
    p_->map.GetObject("\\C:\\Dir", {.create = true, .kind = ObjectKind::Folder});
    p_->fs.SetResult("DoRenameFile", STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(Request(Type::RenameOrMove, "\\P\\C:\\a.txt?\\P\\C:\\b.txt").Send(*driver_),
              STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(p_->map.GetObject("\\C:\\a.txt"), a);
    p_->fs.SetResult("DoRenameFile", STATUS_SUCCESS);
    EXPECT_EQ(Request(Type::RenameOrMove, "\\P\\C:\\a.txt?\\P\\C:\\b.txt").Send(*driver_),
              STATUS_SUCCESS);
    EXPECT_EQ(p_->map.GetObject("\\C:\\a.txt"), nullptr);
    ASSERT_EQ(p_->map.GetObject("\\C:\\b.txt"), a);
    EXPECT_EQ(a->GetName(), "b.txt");
    EXPECT_EQ(a->IsFailed(), FALSE); // the replaced item's mark went with it
    // A renamed folder's sub-folders are listed again under the new path.
    EXPECT_EQ(Request(Type::RenameOrMove, "\\P\\C:\\Dir?\\P\\C:\\Moved").Send(*driver_),
              STATUS_SUCCESS);
    EXPECT_EQ(p_->map.FindFolderMap("\\C:\\Dir\\Sub"), nullptr);
    EXPECT_EQ(p_->map.FindFolderMap("\\C:\\Dir"), nullptr);
    EXPECT_NE(p_->map.GetObject("\\C:\\Moved"), nullptr);
}

TEST_F(DispatchIrjTest, RenameGoesToTheOldPathsPhoneWithTheNewPathInsideIt) {
    Request(Type::RenameOrMove, "\\P\\C:\\a.txt?\\P\\E:\\b.txt").Send(*driver_);
    auto calls = p_->fs.Calls("DoRenameFile");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, "\\C:\\a.txt");
    EXPECT_EQ(calls[0].arg, "\\E:\\b.txt");
    EXPECT_EQ(calls[0].isFolder, FALSE);
}

// The old phone cannot place another phone's path: the move is refused and
// neither phone is touched.
TEST_F(DispatchIrjTest, MoveAcrossPhonesIsRefused) {
    FakePhone& q = AddPhone("Q");
    p_->fs.ClearCalls();
    EXPECT_EQ(Request(Type::RenameOrMove, "\\P\\C:\\a.txt?\\Q\\C:\\a.txt").Send(*driver_),
              STATUS_NOT_SAME_DEVICE);
    EXPECT_TRUE(p_->fs.Calls().empty());
    EXPECT_TRUE(q.fs.Calls().empty());
}

TEST_F(DispatchIrjTest, RestoreFromTheRecycleFolder) {
    root_.MakeDir("drive/Recycled/Album");
    std::ofstream(drive_ + "/Recycled/a.txt") << "x";
    EXPECT_EQ(Request(Type::RenameOrMove, "\\Recycled\\a.txt?\\P\\C:\\a.txt").Send(*driver_),
              STATUS_SUCCESS);
    EXPECT_EQ(Request(Type::RenameOrMove, "\\Recycled\\Album?\\P\\C:\\Album").Send(*driver_),
              STATUS_SUCCESS);
    EXPECT_EQ(Request(Type::RenameOrMove, "\\Recycled\\none.txt?\\P\\C:\\none.txt").Send(*driver_),
              STATUS_SUCCESS);
    EXPECT_EQ(Request(Type::RenameOrMove, "\\Elsewhere\\a.txt?\\P\\C:\\a.txt").Send(*driver_),
              STATUS_SUCCESS);
    EXPECT_EQ(Request(Type::RenameOrMove, "\\Recycled\\a.txt?\\Elsewhere\\a.txt").Send(*driver_),
              STATUS_SUCCESS);
    auto restores = p_->fs.Calls("DoRestoreFile");
    ASSERT_EQ(restores.size(), 2u);
    EXPECT_EQ(restores[0].path, "\\C:\\a.txt");
    EXPECT_EQ(restores[0].arg, "X:\\Recycled\\a.txt");
    EXPECT_EQ(restores[0].isFolder, FALSE);
    EXPECT_EQ(restores[1].path, "\\C:\\Album");
    EXPECT_EQ(restores[1].isFolder, TRUE);
    EXPECT_EQ(p_->fs.Count("DoRenameFile") + p_->fs.Count("DoDeleteFile"), 0);
}

// The item restored is the one of that very name: "Pic*" is a folder here,
// whatever else its characters would match as a pattern.
TEST_F(DispatchIrjTest, RestoreTakesTheNameLiterally) {
    root_.MakeDir("drive/Recycled/Pic*");
    std::ofstream(drive_ + "/Recycled/Pica") << "x";
    EXPECT_EQ(Request(Type::RenameOrMove, "\\Recycled\\Pic*?\\P\\C:\\Pic*").Send(*driver_),
              STATUS_SUCCESS);
    auto restores = p_->fs.Calls("DoRestoreFile");
    ASSERT_EQ(restores.size(), 1u);
    EXPECT_EQ(restores[0].isFolder, TRUE);
}

TEST_F(DispatchIrjTest, RequestsThatCarryNothingToDoAreAnsweredZero) {
    Request noData(Type::Delete, "\\P\\a.txt");
    noData.record.Data = 0;
    Request noLength(Type::Delete, "\\P\\a.txt");
    noLength.record.DataLength = 0;
    Request noPath(Type::NoAction, "");
    noPath.record.Data = 0;
    Request unknown(Type::Delete, "\\P\\a.txt");
    unknown.record.RequestType = 0x41;
    Request later(Type::Delete, "\\P\\a.txt");
    later.record.RequestType = 0xA0;
    for (Request* r : {&noData, &noLength, &noPath, &unknown, &later}) {
        EXPECT_EQ(r->Send(*driver_), STATUS_SUCCESS);
    }
    for (const char* text : {"\\P\\a.txt", "?\\P\\a.txt", "\\Other\\a?\\Else\\b"}) {
        EXPECT_EQ(Request(Type::RenameOrMove, text).Send(*driver_), STATUS_SUCCESS) << text;
    }
    EXPECT_TRUE(p_->fs.Calls().empty());
}

// Paths that would step out of a folder, or a move whose target is empty
// (which would otherwise count as a move out of the phone and delete the
// item), are refused before anything is done.
TEST_F(DispatchIrjTest, PathsFailingTheValidatorAreRefused) {
    const std::pair<Type, const char*> cases[] = {
        {Type::FolderQuery, "\\P\\C:\\.."},
        {Type::CreateOrOpen, "\\P\\..\\x"},
        {Type::Delete, "\\P\\C:\\.\\a.txt"},
        {Type::ContentUpdate, "\\P\\C:/a.txt"}, // "/" is a separator too
        {Type::RenameOrMove, "\\P\\C:\\a.txt?\\P\\..\\..\\b.txt"},
        {Type::RenameOrMove, "\\P\\..\\a.txt?\\P\\b.txt"},
        {Type::RenameOrMove, "\\P\\C:\\a.txt?"},
    };
    for (const auto& [type, path] : cases) {
        EXPECT_EQ(Request(type, path).Send(*driver_), STATUS_OBJECT_NAME_INVALID) << path;
    }
    EXPECT_TRUE(p_->fs.Calls().empty());
}

class LogCapture : public ILogReceiver {
public:
    void Receive(const char* text) override { text_ += text; }
    std::string text_;
};

TEST_F(DispatchIrjTest, AnExceptionIsAnsweredUnsuccessfulWithOneLogLine) {
    LogCapture log;
    CApplicationLog::Instance().Enable(TRUE);
    CApplicationLog::Instance().SetReceiver(&log);
    CApplicationLog::Instance().Write("start");
    log.text_.clear();

    p_->fs.SetThrows("DoDeleteFile");
    EXPECT_EQ(Request(Type::Delete, "\\P\\C:\\%s%n.txt").Send(*driver_), STATUS_UNSUCCESSFUL);
    CApplicationLog::Instance().SetReceiver(nullptr);

    EXPECT_NE(log.text_.find("ERRORX: DispatchIrj: RequestType 112, path \\P\\C:\\%s%n.txt\r\n"),
              std::string::npos)
        << log.text_;
    EXPECT_EQ(log.text_.find("ERRORX"), log.text_.rfind("ERRORX")); // one line
    // The next request is served as usual.
    p_->fs.SetThrows("DoDeleteFile", false);
    EXPECT_EQ(Request(Type::Delete, "\\P\\C:\\b.txt").Send(*driver_), STATUS_SUCCESS);
}

} // namespace
} // namespace kestrune::testing
