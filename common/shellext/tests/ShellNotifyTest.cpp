// The notifications that redraw items after their records changed.
#include "common/shellext/ShellNotify.h"

#include "common/shellext/testing/ShellTestDrive.h"
#include "platform/shell/ShellServices.h"

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::shell;
using namespace kestrune::shellext;
using namespace kestrune::shellext::testing;

// A symlink back to T is placed inside T\C, so following links would recurse without end. Exactly
// four folders (T, A, B, C) prove the link is not followed and the file a.txt gets no
// notification.
TEST(ShellNotify, TreeNotifiesEveryFolderOnceParentsFirstAndNoFile) {
    ShellTestDrive drive;
    RecordingServices services;
    drive.File("T\\a.txt");
    drive.File("T\\A\\b.txt");
    drive.Folder("T\\A\\B");
    drive.Folder("T\\C");
    std::filesystem::create_directory_symlink(drive.Posix("T"), drive.Posix("T\\C\\loop"));

    RefreshShellTree(drive.Local("T"));
    std::vector<std::string> folders;
    // Each item yields a pair on the same path, SHCNE_UPDATEDIR then SHCNE_NETSHARE, so the loop
    // steps by two.
    for (std::size_t i = 0; i < services.notifications.size(); i += 2) {
        EXPECT_EQ(services.notifications[i].first, SHCNE_UPDATEDIR);
        ASSERT_LT(i + 1, services.notifications.size());
        EXPECT_EQ(services.notifications[i + 1].first, SHCNE_NETSHARE);
        EXPECT_EQ(services.notifications[i + 1].second, services.notifications[i].second);
        folders.push_back(services.notifications[i].second);
    }
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[0], drive.Local("T"));
    // A folder that was never notified gets index folders.size(), here 4, which is why pos("T\\C")
    // < 4 means it was found.
    const auto pos = [&](const std::string& rel) {
        return std::find(folders.begin(), folders.end(), drive.Local(rel)) - folders.begin();
    };
    EXPECT_LT(pos("T\\A"), pos("T\\A\\B"));
    EXPECT_LT(pos("T\\C"), 4);

    services.notifications.clear();
    // A file as the root yields just its own pair.
    RefreshShellTree(drive.Local("T\\a.txt"));
    ASSERT_EQ(services.notifications.size(), 2u) << "a file alone";
    EXPECT_EQ(services.notifications[0].second, drive.Local("T\\a.txt"));

    services.notifications.clear();
    RefreshShellTree(drive.Local("T\\gone"));
    RefreshShellItem(drive.Local("T\\gone"));
    EXPECT_TRUE(services.notifications.empty()) << "nothing for a missing item";
    // RefreshShellItem sends one SHCNE_NETUNSHARE rather than the pair.
    RefreshShellItem(drive.Local("T\\a.txt"));
    ASSERT_EQ(services.notifications.size(), 1u);
    EXPECT_EQ(services.notifications[0].first, SHCNE_NETUNSHARE);
}
