/*
 * Drives CAddDriveDlg without showing it: OnInitDialog fills the letter list, a test picks an
 * entry and calls OnOK or MountStoredDrive, then checks the end code, the fake image's calls, the
 * caller's drive string and the stored settings. The image path comes from the image setting, or
 * else from the temporary root's data folder, made through CreateDiskImage when no file is there.
 */
#include "kestrune/app/dialogs/CAddDriveDlg.h"
#include "kestrune/app/dialogs/testing/QtDialogTest.h"

#include <QComboBox>

#include <filesystem>
#include <fstream>

namespace kestrune {
namespace {

using namespace testing;

class AddDriveDialogTest : public DialogTest {
protected:
    // Reads the list's texts in order, so a test can check its first and last entries.
    std::vector<std::string> Entries(QComboBox* combo) {
        std::vector<std::string> e;
        for (int i = 0; i < combo->count(); ++i)
            e.push_back(combo->itemText(i).toStdString());
        return e;
    }
};

// The stored letter is listed (and chosen) although it is mounted; letters
// of other volumes are missing.
TEST_F(AddDriveDialogTest, ListsFreeLettersAndTheStoredOne) {
    owner_.image.Define('E');
    owner_.image.Define('F');
    owner_.image.Define('Z');
    std::string drive = "E";
    CAddDriveDlg dialog(&owner_, drive);
    dialog.OnInitDialog(nullptr);
    const auto entries = Entries(dialog.Combo());
    // D to Z is 23 letters; F and Z are taken by other volumes and E is the stored one, so 21
    // remain, from D to Y.
    ASSERT_EQ(entries.size(), 21u);
    EXPECT_EQ(entries.front(), "D:");
    EXPECT_EQ(entries[1], "E:");
    EXPECT_EQ(entries[2], "G:");
    EXPECT_EQ(entries.back(), "Y:");
    EXPECT_EQ(dialog.Combo()->currentText(), "E:");

    std::string none;
    CAddDriveDlg fresh(&owner_, none);
    fresh.OnInitDialog(nullptr);
    // With no stored letter the first entry, D:, is chosen.
    EXPECT_EQ(fresh.Combo()->currentText(), "D:");
}

TEST_F(AddDriveDialogTest, OkMountsTheImageAtTheChosenLetter) {
    Props().SetImage("/images/kestrune.img");
    std::string drive;
    CAddDriveDlg dialog(&owner_, drive);
    dialog.OnInitDialog(nullptr);
    dialog.Combo()->setCurrentIndex(dialog.Combo()->findText("K:"));
    dialog.OnOK();
    // On success the caller's string gets the bare letter, without the colon.
    EXPECT_EQ(dialog.EndCode(), CAddDriveDlg::END_MOUNTED);
    EXPECT_EQ(owner_.image.Calls(), (std::vector<std::string>{"mount /images/kestrune.img K"}));
    EXPECT_EQ(drive, "K");
    EXPECT_TRUE(owner_.mounted);
    std::string stored;
    Props().GetDrive(stored, HKEY_CURRENT_USER);
    // The letter is stored too, not just handed back.
    EXPECT_EQ(stored, "K");
}

TEST_F(AddDriveDialogTest, FailedMountEndsWithOneAndALogLine) {
    Props().SetImage("/images/kestrune.img");
    owner_.image.SetMountResult(FALSE);
    std::string drive;
    CAddDriveDlg dialog(&owner_, drive);
    dialog.OnInitDialog(nullptr);
    dialog.Combo()->setCurrentIndex(dialog.Combo()->findText("G:"));
    dialog.OnOK();
    EXPECT_EQ(dialog.EndCode(), CAddDriveDlg::END_FAILED);
    EXPECT_EQ(drive, "");
    EXPECT_FALSE(owner_.mounted);
    // LogLines drops the 20-character stamp, so the line starts with its "SYSTEM:" tag.
    EXPECT_EQ(log_.Lines().back(), "SYSTEM: Failed to mount drive G:");
}

// Without an image setting, and none made yet, the first image is made in
// the user's data folder, sized as the installation says, and mounted; one
// that could not be made keeps the dialog open for another try.
TEST_F(AddDriveDialogTest, WithoutAnImageTheFirstIsMadeInTheDataFolder) {
    const std::string image = root_.path() + "/data/drive.img";
    // Any nonzero answer means the image was not made.
    owner_.image.SetCreateResult(1);
    std::string drive;
    CAddDriveDlg dialog(&owner_, drive);
    dialog.OnInitDialog(nullptr);
    dialog.Combo()->setCurrentIndex(dialog.Combo()->findText("G:"));
    dialog.OnOK();
    // -1: the dialog has not ended.
    EXPECT_EQ(dialog.EndCode(), -1);
    // The first image is made at the machine-wide size, through HKEY_LOCAL_MACHINE.
    EXPECT_EQ(owner_.image.Calls(), (std::vector<std::string>{"create machine size"}));
    EXPECT_EQ(log_.Lines().back(), "SYSTEM: The drive image " + image + " was not made.");

    owner_.image.ClearCalls();
    owner_.image.SetCreateResult(0);
    // The retry makes the image again and then mounts it.
    dialog.OnOK();
    EXPECT_EQ(dialog.EndCode(), CAddDriveDlg::END_MOUNTED);
    EXPECT_EQ(owner_.image.Calls(),
              (std::vector<std::string>{"create machine size", "mount " + image + " G"}));
    EXPECT_EQ(drive, "G");

    // Once it is there it is mounted as it is.
    std::filesystem::create_directories(root_.path() + "/data");
    // Once the file exists it is mounted with no create call.
    std::ofstream(image) << "an image";
    owner_.image.ClearCalls();
    std::string again;
    CAddDriveDlg second(&owner_, again);
    second.OnInitDialog(nullptr);
    second.Combo()->setCurrentIndex(second.Combo()->findText("H:"));
    second.OnOK();
    EXPECT_EQ(owner_.image.Calls(), (std::vector<std::string>{"mount " + image + " H"}));
    EXPECT_TRUE(boxes_->Boxes().empty());
}

// Every letter taken and none stored: OK has nothing to mount at.
TEST_F(AddDriveDialogTest, OkWithoutAnyLetterMountsNothing) {
    Props().SetImage("/images/kestrune.img");
    for (char c = 'D'; c <= 'Z'; ++c)
        owner_.image.Define(c);
    std::string drive;
    CAddDriveDlg dialog(&owner_, drive);
    dialog.OnInitDialog(nullptr);
    // All of D to Z taken, so the list is empty.
    EXPECT_EQ(dialog.Combo()->count(), 0);
    dialog.OnOK();
    EXPECT_TRUE(owner_.image.Calls().empty());
    // The dialog stays open.
    EXPECT_EQ(dialog.EndCode(), -1);
}

TEST_F(AddDriveDialogTest, MountStoredDriveUsesTheStoredLetterWithoutAWindow) {
    std::string drive = "M";
    CAddDriveDlg dialog(&owner_, drive);
    // No image setting: the one in the user's data folder, never made here.
    EXPECT_TRUE(dialog.MountStoredDrive());
    EXPECT_EQ(owner_.image.Calls(),
              (std::vector<std::string>{"mount " + root_.path() + "/data/drive.img M"}));
    owner_.image.ClearCalls();

    // A stored image setting replaces the data folder's path.
    Props().SetImage("/images/kestrune.img");
    EXPECT_TRUE(dialog.MountStoredDrive());
    EXPECT_EQ(owner_.image.Calls(), (std::vector<std::string>{"mount /images/kestrune.img M"}));
    EXPECT_TRUE(owner_.mounted);
    // MountStoredDrive needs no OnInitDialog and builds no window.
    EXPECT_EQ(dialog.Window(), nullptr);

    // Reset by hand, so the failed mount below shows that it leaves mounted FALSE.
    owner_.mounted = FALSE;
    owner_.image.SetMountResult(FALSE);
    const auto before = log_.Lines().size();
    EXPECT_FALSE(dialog.MountStoredDrive());
    EXPECT_FALSE(owner_.mounted);
    EXPECT_EQ(log_.Lines().size(), before); // nothing logged
}

} // namespace
} // namespace kestrune
