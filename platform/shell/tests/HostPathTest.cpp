// The host's reading of command-line paths and menus.
#include "platform/shell/host/ShellHost.h"

#include "platform/paths/Locations.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/shell/Menu.h"

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::shell;

// Below the drives directory, the first component becomes the drive letter and the rest joins with
// backslashes. ".." is resolved first, so X/../Y/a gives Y:\a; a path that climbs out of the
// drives directory, a path outside it, and one already in drive form come back as given.
TEST(HostPath, PathsBelowAMountPointTakeTheirDriveForm) {
    paths::testing::TempRoot root;
    const std::string drives = paths::DrivesDir();
    EXPECT_EQ(LocalPathOfArgument(drives + "/X/Phone/a b.jpg"), "X:\\Phone\\a b.jpg");
    EXPECT_EQ(LocalPathOfArgument(drives + "/X"), "X:\\");
    EXPECT_EQ(LocalPathOfArgument(drives + "/X/../Y/a"), "Y:\\a");
    EXPECT_EQ(LocalPathOfArgument(drives + "/../a"), drives + "/../a");
    EXPECT_EQ(LocalPathOfArgument("/tmp/a"), "/tmp/a");
    EXPECT_EQ(LocalPathOfArgument("X:\\a"), "X:\\a");
}

// Position 0 puts "a" before "b", 99 appends the separator past the end, and the popup goes in at
// 1, giving a, popup, b, separator. FindCommand searches popups but does not return a popup
// itself. The menu has no entry 4 by position or by command.
TEST(Menu, InsertsByPositionAndFindsCommandsInPopups) {
    Menu menu;
    menu.InsertItem(0, 1, "b");
    menu.InsertItem(0, 2, "a");
    menu.InsertSeparator(99);
    auto sub = std::make_unique<Menu>();
    sub->InsertItem(0, 7, "inner", MF_GRAYED);
    menu.InsertSubmenu(1, 8, "popup", std::move(sub));
    ASSERT_EQ(menu.Count(), 4u);
    EXPECT_EQ(menu.At(0).text, "a");
    EXPECT_EQ(menu.At(1).text, "popup");
    EXPECT_EQ(menu.At(3).type, MenuEntry::Type::Separator);
    ASSERT_NE(menu.FindCommand(7), nullptr);
    EXPECT_FALSE(menu.FindCommand(7)->Enabled());
    EXPECT_EQ(menu.FindCommand(8), nullptr) << "a popup is no command";
    EXPECT_FALSE(menu.SetItemBitmap(4, 3));
}
