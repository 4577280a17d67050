/*
 * Drives CSystemPropertyDlg and its encoding table through the fake owner and image: a test stores
 * settings, calls OnInitDialog, changes the lists or buttons, then calls OnApply, OnOK,
 * OnMountUnmount, OnFormat or MountDrive and checks the owner's and image's call logs, the message
 * boxes, the log lines and what got stored. The order of the owner's calls is the contract:
 * offline before unmount, setdrive before start, and a failed move back to the old letter.
 */
#include "kestrune/app/dialogs/CSystemPropertyDlg.h"
#include "kestrune/app/dialogs/DriveEncodingTable.h"
#include "kestrune/app/dialogs/testing/QtDialogTest.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/testing/QtTestApp.h"
#include "platform/ui/testing/WindowThreadProbe.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace kestrune {
namespace {

using namespace testing;
using Dlg = CSystemPropertyDlg;

class OptionsDialogTest : public DialogTest {
protected:
    // Mounted at E: with the image stored, the service running.
    void MountedAtE() {
        // The encoding is left unstored, so each test stores the one it needs.
        Props().SetImage("/images/kestrune.img");
        Props().SetDrive("E");
        owner_.image.Define('E');
        owner_.mounted = TRUE;
        owner_.running = true;
    }
    DWORD Dword(HRESULT (CSystemProperties::*getter)(DWORD&, HKEY)) {
        // A value none of the checks expect, so a getter that writes nothing shows as a mismatch.
        DWORD v = 0xFFFF;
        (Props().*getter)(v, HKEY_CURRENT_USER);
        return v;
    }
    std::string Stored(HRESULT (CSystemProperties::*getter)(std::string&, HKEY)) {
        std::string v = "<none>";
        // A failed read (never stored) is told apart from a stored empty string.
        if (FAILED((Props().*getter)(v, HKEY_CURRENT_USER)))
            return "<unreadable>";
        return v;
    }
};

TEST(DriveEncodingTable, HoldsFortyEightEntriesWithCp850Twice) {
    EXPECT_EQ(DriveEncodingTable.size(), 48u);
    EXPECT_STREQ(DriveEncodingTable[0], "default (System's language)");
    EXPECT_STREQ(DriveEncodingTable[3], "cp850 (Western Europe)");
    // cp850 sits at both 3 and 7.
    EXPECT_STREQ(DriveEncodingTable[7], "cp850 (Western Europe)");
    EXPECT_STREQ(DriveEncodingTable[47], "utf8 (All Languages)");
    // EncodingName keeps the text before the blank.
    EXPECT_EQ(EncodingName("iso8859-15 (Western Europe)"), "iso8859-15");
    // FindEncoding gives the first match and is case-sensitive: "cp850" gives 3, "CP850" gives -1.
    EXPECT_EQ(FindEncoding("cp850"), 3);
    EXPECT_EQ(FindEncoding("CP850"), -1);
    EXPECT_EQ(FindEncoding("sjis"), 45);
}

// At the size the dialog opens with, every row of the settings list shows
// whole, with its name and its value readable: no scroll bar, no drop-down
// list narrower than its longest entry.
TEST_F(OptionsDialogTest, AtItsOpeningSizeEverySettingIsReadable) {
    Dlg dialog(&owner_);
    dialog.OnInitDialog(nullptr);
    QDialog* window = dialog.Window();
    window->adjustSize();
    window->show();
    ui::testing::ProcessGuiEvents();
    QTreeWidget* tree = dialog.Tree();
    // Neither scroll bar is visible at the opening size.
    EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(tree->verticalScrollBar()->isVisible());
    const QRect view = tree->viewport()->rect();
    const QFontMetrics metrics(tree->font());
    int rows = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it, ++rows) {
        QTreeWidgetItem* item = *it;
        const QString name = item->text(0);
        const QRect nameRect = tree->visualItemRect(item);
        EXPECT_TRUE(view.contains(nameRect)) << name.toStdString();
        QFont font = item->font(0);
        // Names are padded with blanks (as "Auto Sync       "), so only the trimmed text has to
        // fit in column 0.
        EXPECT_GE(tree->columnWidth(0), QFontMetrics(font).horizontalAdvance(name.trimmed()))
            << name.toStdString();
        if (auto* list = qobject_cast<QComboBox*>(tree->itemWidget(item, 1))) {
            // A drop-down list must be at least as wide as its size hint, which covers its longest
            // entry.
            EXPECT_GE(list->width(), list->sizeHint().width()) << name.toStdString();
            const QRect listRect(list->mapTo(tree->viewport(), QPoint(0, 0)), list->size());
            EXPECT_TRUE(view.contains(listRect)) << name.toStdString();
        }
    }
    // The iterator walks every item, children included, so this counts all twelve rows.
    EXPECT_EQ(rows, 12);
    window->hide();
}

TEST_F(OptionsDialogTest, StoredCp850SelectsTheFirstOfItsTwoEntries) {
    Props().SetEncoding("cp850");
    Dlg dialog(&owner_);
    dialog.OnInitDialog(nullptr);
    EXPECT_EQ(dialog.EncodingCombo()->count(), 48);
    // Index 3, the first cp850 entry, not 7.
    EXPECT_EQ(dialog.EncodingCombo()->currentIndex(), 3);
}

// Never stored: "default" is shown, sent on Apply and stored once the
// driver took it; a refusal stores nothing and the next Apply tries again.
TEST_F(OptionsDialogTest, UnstoredEncodingIsSentAsDefaultAndStoredOnceAccepted) {
    MountedAtE();
    Dlg dialog(&owner_);
    dialog.OnInitDialog(nullptr);
    EXPECT_EQ(dialog.EncodingCombo()->currentText(), "default (System's language)");
    // The first Apply is refused, to show that a refusal stores nothing.
    owner_.encodingAccepted = FALSE;
    dialog.OnApply();
    EXPECT_EQ(owner_.calls, (std::vector<std::string>{"encoding default"}));
    // Still unreadable: the refused name was not stored.
    EXPECT_EQ(Stored(&CSystemProperties::GetEncoding), "<unreadable>");
    owner_.encodingAccepted = TRUE;
    dialog.OnApply();
    EXPECT_EQ(Stored(&CSystemProperties::GetEncoding), "default");
    owner_.calls.clear();
    // Entry 47 is sent as its short name, "utf8".
    dialog.EncodingCombo()->setCurrentIndex(47);
    dialog.OnApply();
    EXPECT_EQ(owner_.calls, (std::vector<std::string>{"encoding utf8"}));
    EXPECT_EQ(Stored(&CSystemProperties::GetEncoding), "utf8");
}

// OK without any change while mounted at the stored letter: the settings
// are written back unchanged, nothing is sent and nothing mounted.
TEST_F(OptionsDialogTest, OkWithoutChangeRewritesSettingsOnly) {
    MountedAtE();
    Props().SetEncoding("cp1250");
    Props().SetSyncOnExit(0);
    Props().SetMailSyncWhenStartup(1);
    Props().SetSyncTime(6);
    Props().SetSyncMode(1);
    Dlg dialog(&owner_);
    dialog.OnInitDialog(nullptr);
    EXPECT_FALSE(dialog.IsChecked(Dlg::SyncOnExit));
    EXPECT_TRUE(dialog.IsChecked(Dlg::MailSyncWhenStartup));
    EXPECT_EQ(dialog.TreeItem(Dlg::SyncOnExit)->text(0), "Syncronize when Exit");
    EXPECT_EQ(dialog.TreeItem(Dlg::MailSyncWhenStartup)->text(0),
              "Start all Folder Syncs when Startup");
    // The trailing blanks are part of the label.
    EXPECT_EQ(dialog.TreeItem(Dlg::SyncTime)->text(0), "Auto Sync       ");
    EXPECT_EQ(dialog.ListIndex(Dlg::SyncTime), 6);
    EXPECT_EQ(dialog.DriveCombo()->currentText(), "E:");
    // Mounted: the button offers Unmount and Format is disabled.
    EXPECT_EQ(dialog.MountButton()->text(), "Unmount");
    EXPECT_FALSE(dialog.FormatButton()->isEnabled());

    dialog.OnOK();
    EXPECT_EQ(dialog.EndCode(), Dlg::IDC_OK);
    // The unchanged encoding is not sent again and the drive at E: is left alone.
    EXPECT_TRUE(owner_.calls.empty());
    EXPECT_TRUE(owner_.image.Calls().empty());
    EXPECT_EQ(Dword(&CSystemProperties::GetSyncOnExit), 0u);
    EXPECT_EQ(Dword(&CSystemProperties::GetMailSyncWhenStartup), 1u);
    EXPECT_EQ(Dword(&CSystemProperties::GetSyncTime), 6u);
    EXPECT_EQ(Dword(&CSystemProperties::GetSyncMode), 1u);
    // Never set, yet readable as 0 after OK, since every setting is written back.
    EXPECT_EQ(Dword(&CSystemProperties::GetMountWhenStartup), 0u);
}

// Settings that were never stored show what the program does without them,
// so OK keeps that behaviour: no periodic sync, a progress dialog for it.
TEST_F(OptionsDialogTest, UnreadableSettingsKeepTheProgramsBehaviourOnOk) {
    MountedAtE();
    Props().SetEncoding("utf8");
    Dlg dialog(&owner_);
    dialog.OnInitDialog(nullptr);
    EXPECT_EQ(dialog.ListIndex(Dlg::SyncTime), 0);
    EXPECT_EQ(dialog.ListIndex(Dlg::SyncMode), 0);
    // A setting never stored shows checked here, and OK stores it as 1.
    EXPECT_TRUE(dialog.IsChecked(Dlg::ProgressUsedAutoSync));
    EXPECT_FALSE(dialog.IsChecked(Dlg::LogWhenStartup));
    dialog.OnOK();
    EXPECT_EQ(Dword(&CSystemProperties::GetSyncTime), 0u);
    EXPECT_EQ(Dword(&CSystemProperties::GetProgressUsedAutoSync), 1u);
}

TEST_F(OptionsDialogTest, DriveComboListsTheEmptyEntryFreeLettersAndTheStoredOne) {
    MountedAtE();
    owner_.image.Define('H');
    Dlg dialog(&owner_);
    dialog.OnInitDialog(nullptr);
    QComboBox* combo = dialog.DriveCombo();
    EXPECT_EQ(combo->itemText(0), "");
    EXPECT_EQ(combo->itemText(1), "D:");
    EXPECT_EQ(combo->itemText(2), "E:");
    EXPECT_EQ(combo->findText("H:"), -1);
    EXPECT_EQ(combo->findText("C:"), -1);
    // The empty entry, then D to Z (23 letters) without H; E stays because it is stored.
    EXPECT_EQ(combo->count(), 1 + 22);
    // With no size stored, "300 Mb" is chosen.
    EXPECT_EQ(dialog.SizeCombo()->currentText(), "300 Mb");
}

TEST_F(OptionsDialogTest, EmptyEntryAndApplyUnmountsGoingOfflineFirst) {
    MountedAtE();
    Props().SetEncoding("default");
    Dlg dialog(&owner_);
    dialog.OnInitDialog(nullptr);
    dialog.DriveCombo()->setCurrentIndex(0);
    dialog.OnApply();
    // The empty entry goes through UnmountDrive, which takes the service offline before it
    // unmounts and stores an empty letter.
    EXPECT_EQ(owner_.calls, (std::vector<std::string>{"unmountdrive", "offline", "setdrive "}));
    EXPECT_EQ(owner_.image.Calls(), (std::vector<std::string>{"unmount E loud"}));
    EXPECT_FALSE(owner_.mounted);
}

TEST_F(OptionsDialogTest, AnotherLetterIsMountedAfterGoingOffline) {
    MountedAtE();
    Props().SetEncoding("default");
    Dlg dialog(&owner_);
    dialog.OnInitDialog(nullptr);
    dialog.DriveCombo()->setCurrentIndex(dialog.DriveCombo()->findText("K:"));
    dialog.OnApply();
    // A move does not use UnmountDrive: the dialog takes the service offline, unmounts E itself,
    // stores K only after the mount and restarts the service.
    EXPECT_EQ(owner_.calls, (std::vector<std::string>{"offline", "setdrive K", "start"}));
    EXPECT_EQ(owner_.image.Calls(),
              (std::vector<std::string>{"unmount E loud", "mount /images/kestrune.img K"}));
    EXPECT_TRUE(owner_.mounted);
    // TakeOffline set offline, so only SetOffline(FALSE) from the dialog clears it.
    EXPECT_FALSE(owner_.offline);
    EXPECT_EQ(Stored(&CSystemProperties::GetDrive), "K");
}

// A new letter that cannot be mounted never leaves the user without the
// drive: it comes back at its old letter, online; and an old letter that
// cannot be given up (files open on it) keeps the drive where it is.
TEST_F(OptionsDialogTest, AFailedMoveLeavesTheDriveAtItsOldLetter) {
    MountedAtE();
    Props().SetEncoding("default");
    // K fails while E still mounts, so the way back can be traced.
    owner_.image.FailMountAt('K');
    {
        Dlg dialog(&owner_);
        dialog.OnInitDialog(nullptr);
        dialog.DriveCombo()->setCurrentIndex(dialog.DriveCombo()->findText("K:"));
        dialog.OnApply();
    }
    EXPECT_EQ(owner_.image.Calls(),
              (std::vector<std::string>{"unmount E loud", "mount /images/kestrune.img K",
                                        "mount /images/kestrune.img E"}));
    // No setdrive: E stays stored and the service starts again at E.
    EXPECT_EQ(owner_.calls, (std::vector<std::string>{"offline", "start"}));
    EXPECT_TRUE(owner_.image.IsDriveLetterInUse('E'));
    EXPECT_TRUE(owner_.mounted);
    EXPECT_FALSE(owner_.offline);
    EXPECT_EQ(Stored(&CSystemProperties::GetDrive), "E");

    owner_.image.ClearCalls();
    owner_.calls.clear();
    // With E not released, no mount is tried and the service is restarted.
    owner_.image.SetUnmountResult(FALSE);
    {
        Dlg dialog(&owner_);
        dialog.OnInitDialog(nullptr);
        dialog.DriveCombo()->setCurrentIndex(dialog.DriveCombo()->findText("L:"));
        dialog.OnApply();
    }
    EXPECT_EQ(owner_.image.Calls(), (std::vector<std::string>{"unmount E loud"}));
    EXPECT_EQ(owner_.calls, (std::vector<std::string>{"offline", "start"}));
    EXPECT_TRUE(owner_.mounted);
    EXPECT_EQ(Stored(&CSystemProperties::GetDrive), "E");
}

TEST_F(OptionsDialogTest, UnmountButtonSwitchesToMountAndBack) {
    MountedAtE();
    Dlg dialog(&owner_);
    dialog.OnInitDialog(nullptr);
    // Unmounting moves the drive list to the empty entry and enables Format and the size list.
    dialog.OnMountUnmount();
    EXPECT_EQ(dialog.MountButton()->text(), "Mount");
    EXPECT_TRUE(dialog.FormatButton()->isEnabled());
    EXPECT_TRUE(dialog.SizeCombo()->isEnabled());
    EXPECT_EQ(dialog.DriveCombo()->currentText(), "");
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text, "Successfully unmounted disk.");
    EXPECT_EQ(boxes_->Boxes()[0].style, MB_TOPMOST | MB_ICONINFORMATION);
    // A success box has the dialog as its owner; the error box below has none.
    EXPECT_TRUE(boxes_->Boxes()[0].owned);

    // Mount with no letter chosen: told to choose one.
    dialog.OnMountUnmount();
    EXPECT_EQ(boxes_->Boxes().back().text, "Please Select a Drive letter.");
    EXPECT_EQ(boxes_->Boxes().back().style, MB_TOPMOST | MB_ICONERROR);
    EXPECT_FALSE(boxes_->Boxes().back().owned);

    owner_.image.ClearCalls();
    owner_.calls.clear();
    dialog.DriveCombo()->setCurrentIndex(dialog.DriveCombo()->findText("G:"));
    dialog.OnMountUnmount();
    EXPECT_EQ(owner_.image.Calls(), (std::vector<std::string>{"mount /images/kestrune.img G"}));
    // The letter is stored before the service starts.
    EXPECT_EQ(owner_.calls, (std::vector<std::string>{"setdrive G", "start"}));
    EXPECT_EQ(dialog.MountButton()->text(), "Unmount");
    EXPECT_FALSE(dialog.FormatButton()->isEnabled());
    EXPECT_EQ(boxes_->Boxes().back().text, "Successfully mounted your disk.");
}

TEST_F(OptionsDialogTest, MountDriveGoesOnWhenTheOldVolumeCannotBeLocked) {
    Props().SetImage("/images/kestrune.img");
    Props().SetDrive("E");
    // The drive is stored at E but not mounted, so lock and unmount at E both fail.
    owner_.image.SetLockResult(FALSE);
    owner_.image.SetUnmountResult(FALSE);
    Dlg dialog(&owner_);
    dialog.OnInitDialog(nullptr);
    dialog.DriveCombo()->setCurrentIndex(dialog.DriveCombo()->findText("F:"));
    // Neither failure stops the mount at F: each is logged and MountDrive returns TRUE.
    EXPECT_TRUE(dialog.MountDrive());
    EXPECT_EQ(owner_.image.Calls(), (std::vector<std::string>{"lock E", "unmount E loud",
                                                              "mount /images/kestrune.img F"}));
    const auto lines = log_.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "MOUNT: Cannot lock the drive, maybe open files exists.");
    EXPECT_EQ(lines.back(), "UNMOUNT: Failed to unmount drive E");

    owner_.image.SetMountResult(FALSE);
    dialog.DriveCombo()->setCurrentIndex(dialog.DriveCombo()->findText("G:"));
    EXPECT_FALSE(dialog.MountDrive());
    // A failed mount returns FALSE and logs the letter with its colon.
    EXPECT_EQ(log_.Lines().back(), "MOUNT: Failed to mount drive G:");
}

TEST_F(OptionsDialogTest, WithoutAnImageSettingTheDataFoldersImageIsMounted) {
    Dlg dialog(&owner_);
    dialog.OnInitDialog(nullptr);
    dialog.DriveCombo()->setCurrentIndex(dialog.DriveCombo()->findText("G:"));
    dialog.OnApply();
    EXPECT_EQ(owner_.image.Calls(),
              (std::vector<std::string>{"mount " + root_.path() + "/data/drive.img G"}));
    // No message box, not even one telling that the mount worked.
    EXPECT_TRUE(boxes_->Texts().empty());
}

TEST_F(OptionsDialogTest, FormatWritesTheSizeCodeAndCreatesTheImage) {
    Dlg dialog(&owner_);
    dialog.OnInitDialog(nullptr);
    EXPECT_EQ(dialog.MountButton()->text(), "Mount");
    ASSERT_TRUE(dialog.FormatButton()->isEnabled());
    dialog.SizeCombo()->setCurrentIndex(dialog.SizeCombo()->findText("4 Gb"));
    dialog.OnFormat();
    // The size code is stored before the image is made.
    EXPECT_EQ(Dword(&CSystemProperties::GetImageSize), 5u);
    // Plain "create": the image is made at the user's size, not the machine's.
    EXPECT_EQ(owner_.image.Calls(), (std::vector<std::string>{"create"}));
}

// Apply, Mount and Unmount wait for the drive's driver, the virtual disk
// and the file-system service's stop: the dialog waits without the window
// thread, which goes on serving (and the dialog takes no input meanwhile).
TEST_F(OptionsDialogTest, WhatWaitsForTheServicesLeavesTheWindowThreadServing) {
    ui::testing::WindowThreadProbe probe;
    bool enabledWhileWaiting = true;
    MountedAtE();
    Dlg dialog(&owner_);
    // Each wait runs on a worker thread and posts a check to the window thread, which reads
    // whether the dialog is enabled.
    owner_.OnWait = [&] {
        probe.Wait();
        ui::PostToGuiThread([&] { enabledWhileWaiting = dialog.Window()->isEnabled(); });
        probe.Wait();
    };
    dialog.OnInitDialog(nullptr);
    dialog.EncodingCombo()->setCurrentIndex(1);
    dialog.DriveCombo()->setCurrentIndex(dialog.DriveCombo()->findText("K:"));
    dialog.OnApply();        // encoding, offline, start at K:
    dialog.OnMountUnmount(); // unmount
    dialog.DriveCombo()->setCurrentIndex(dialog.DriveCombo()->findText("G:"));
    dialog.OnMountUnmount(); // mount at G:, start
    // The second "offline" comes from UnmountDrive, because the Apply before it started the
    // service again.
    EXPECT_EQ(owner_.calls,
              (std::vector<std::string>{"encoding " + EncodingName(DriveEncodingTable[1]),
                                        "offline", "setdrive K", "start", "unmountdrive", "offline",
                                        "setdrive ", "setdrive G", "start"}));
    // Six owner calls pass through Waits here, and each call waits twice on the probe.
    EXPECT_GE(probe.Waits(), 8);
    // No wait may block the window thread.
    EXPECT_EQ(probe.OnWindowThread(), 0) << "the window thread waited";
    EXPECT_EQ(probe.Answered(), probe.Waits());
    // The window is disabled while it waits and enabled again once the waits end.
    EXPECT_FALSE(enabledWhileWaiting);
    EXPECT_TRUE(dialog.Window()->isEnabled());
}

} // namespace
} // namespace kestrune
