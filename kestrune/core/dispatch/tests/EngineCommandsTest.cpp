#include <gtest/gtest.h>

#include "kestrune/core/commands/CFileContentUpdateCommand.h"
#include "kestrune/core/commands/CFileUpdateEaCommand.h"
#include "kestrune/core/commands/CRefreshDirectoryCommand.h"
#include "kestrune/core/engine/testing/EngineFixture.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/rootfolders/RootFolders.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"

#include <fstream>

namespace kestrune::testing {
namespace {

using Events = std::vector<std::string>;

class EngineCommandsTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        p_ = &AddPhone("P");
        driver_->ClearEvents();
    }
    FakePhone* p_ = nullptr;
};

TEST_F(EngineCommandsTest, QueuedCommandsRunBeforeTheNextRequest) {
    CFileObject* folder = p_->map.GetObject(
        "\\C:\\Album", {.create = true, .kind = ObjectKind::Folder, .notify = false});
    driver_->QueueFileCommand(
        std::make_unique<CRefreshDirectoryCommand>(folder, driver_.get(), &p_->map));
    Request(FsdRequestType::NoAction, "").Send(*driver_);
    EXPECT_EQ(driver_->Events(), (Events{"refresh \\C:\\Album \\P\\C:\\Album 1"}));
    EXPECT_EQ(driver_->GetCommandQueues().FileCommandCount(), 0u);
}

TEST_F(EngineCommandsTest, DriveWideRefreshRunsTheDriveSyncWithItsTitle) {
    CRefreshDirectoryCommand command(driver_.get(), "Kestrune - Synchronizing Drive ...");
    EXPECT_EQ(command.GetMode(), CRefreshDirectoryCommand::WholeDrive);
    EXPECT_EQ(command.Execute(), TRUE);
    CRefreshDirectoryCommand orphan(nullptr, "t");
    EXPECT_EQ(orphan.Execute(), TRUE);
    EXPECT_EQ(driver_->Events(), (Events{"drivesync Kestrune - Synchronizing Drive ..."}));
}

TEST_F(EngineCommandsTest, ContentUpdateUploadsOnlyWhatTheTreeKnows) {
    CFileObject* a = p_->map.GetObject("\\C:\\a.txt", {.create = true});
    p_->fs.SetResult("DoUpdateFile", STATUS_UNSUCCESSFUL);
    driver_->QueueFileCommand(std::make_unique<CFileContentUpdateCommand>("\\C:\\b.txt", &p_->fs));
    driver_->QueueFileCommand(std::make_unique<CFileContentUpdateCommand>("\\C:\\a.txt", &p_->fs));
    driver_->QueueFileCommand(std::make_unique<CFileContentUpdateCommand>("\\C:\\a.txt", nullptr));
    for (int i = 0; i < 3; ++i) {
        driver_->ProcessCommands();
    }
    EXPECT_EQ(driver_->GetCommandQueues().FileCommandCount(), 0u); // all done, failure or not
    auto updates = p_->fs.Calls("DoUpdateFile");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].object, a);
    EXPECT_EQ(updates[0].arg, "X:\\P\\C:\\a.txt");
    EXPECT_EQ(p_->map.GetObject("\\C:\\b.txt"), nullptr);
}

// A record for an item the driver has not made yet waits in the queue
// without holding up the commands behind it, and is written once the item
// is there.
TEST_F(EngineCommandsTest, RecordWaitsForItsItem) {
    root_.MakeDir("drive/P/C:");
    auto record = std::make_unique<SyncRecord>();
    record->Kind = SyncRecordKind::MobileFile;
    record->RemoteSize = 42;
    driver_->QueueEaUpdate(
        std::make_unique<CFileUpdateEaCommand>("X:\\P\\C:\\new.txt", std::move(record), FALSE));
    CFileObject* folder =
        p_->map.GetObject("\\C:", {.create = true, .kind = ObjectKind::Folder, .notify = false});
    driver_->QueueFileCommand(
        std::make_unique<CRefreshDirectoryCommand>(folder, driver_.get(), &p_->map));

    driver_->ProcessCommands();
    driver_->ProcessCommands();
    EXPECT_EQ(driver_->GetCommandQueues().EaUpdateCount(), 1u);
    EXPECT_EQ(driver_->Events().size(), 1u); // the refresh behind it ran

    std::ofstream(drive_ + "/P/C:/new.txt") << "x";
    driver_->ProcessCommands();
    EXPECT_EQ(driver_->GetCommandQueues().EaUpdateCount(), 0u);
    SyncRecord stored;
    ASSERT_EQ(ReadSyncRecord("X:\\P\\C:\\new.txt", &stored, FALSE), TRUE);
    EXPECT_EQ(stored.Kind, SyncRecordKind::MobileFile);
    EXPECT_EQ(stored.RemoteSize, 42u);
}

} // namespace
} // namespace kestrune::testing
