// The driver link's entry points of synchronisation: a folder named by
// another program, and the pending drive-wide run.
#include <gtest/gtest.h>

#include "kestrune/core/commands/CRefreshDirectoryCommand.h"
#include "kestrune/core/engine/testing/EngineFixture.h"
#include "kestrune/core/settings/CSystemProperties.h"

namespace kestrune::testing {
namespace {

using Events = std::vector<std::string>;

class DriveSyncTest : public EngineFixture {
protected:
    // AddPhone's own events are cleared, so each test sees only what it causes.
    void SetUp() override {
        EngineFixture::SetUp();
        p_ = &AddPhone("P");
        driver_->ClearEvents();
    }
    std::string PendingTitle() {
        // Takes the pending command out of the slot and leaves it empty, so each call sees only
        // what was requested since the last one. It gives "(none)" when the slot is empty or holds
        // another kind of command.
        auto pending = driver_->GetEngineState().ExchangePendingDriveSync(nullptr);
        auto* command = dynamic_cast<CRefreshDirectoryCommand*>(pending.get());
        return command != nullptr ? command->GetTitle() : std::string("(none)");
    }
    FakePhone* p_ = nullptr;
};

TEST_F(DriveSyncTest, SynchronizeFolderTakesOnlyPathsInsideAPhonesFolder) {
    struct Case {
        const char* path;
        const char* event; // null: nothing refreshed
    } cases[] = {
        {"X:\\P\\C:\\Images", "refresh \\C:\\Images \\P\\C:\\Images 1"},
        {"\\P\\C:", "refresh \\C: \\P\\C: 1"},
        {"X:\\P", "refresh \\ \\P 1"},
        {"X:\\Other\\C:", nullptr},
        {"X:\\P\\..\\..\\etc", nullptr},
        {"X:\\P\\C:\\.\\x", nullptr},
        {"", nullptr},
    };
    // The drive letter is optional, and the bare root folder refreshes "\". An unknown folder, a
    // ".." or "." component, and the empty string refresh nothing. cancelled is set to FALSE even
    // then.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        driver_->ClearEvents();
        BOOL cancelled = TRUE;
        driver_->SynchronizeFolder(c.path, &cancelled);
        EXPECT_FALSE(cancelled);
        EXPECT_EQ(driver_->Events(), c.event ? Events{c.event} : Events{});
    }
}

TEST_F(DriveSyncTest, NewestDriveSyncRequestWinsAndNeedsAnOnlinePhone) {
    driver_->RequestDriveSync("first");
    driver_->RequestDriveSync("second");
    EXPECT_EQ(PendingTitle(), "second");
    driver_->SyncDrive();
    EXPECT_EQ(PendingTitle(), "Kestrune - Synchronizing Drive ...");
    // With P offline, SyncDrive leaves the slot empty, which the previous PendingTitle had already
    // emptied.
    p_->fs.SetOffline(TRUE);
    driver_->SyncDrive();
    EXPECT_EQ(PendingTitle(), "(none)");
}

TEST_F(DriveSyncTest, SyncBeforeExitOnlyWhenTheSettingSaysSo) {
    CSystemProperties::Instance().SetSyncOnExit(0);
    driver_->SyncBeforeExit();
    EXPECT_EQ(PendingTitle(), "(none)");
    CSystemProperties::Instance().SetSyncOnExit(1);
    driver_->SyncBeforeExit();
    EXPECT_EQ(PendingTitle(), "Kestrune - Synchronizing Drive Before Exit ...");
}

} // namespace
} // namespace kestrune::testing
