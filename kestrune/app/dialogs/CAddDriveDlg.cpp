#include "kestrune/app/dialogs/CAddDriveDlg.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <sys/stat.h>

#include "kestrune/app/dialogs/DriveLetterChoices.h"
#include "kestrune/app/dialogs/IDialogOwner.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/settings/ImageLocation.h"

namespace kestrune {

CAddDriveDlg::CAddDriveDlg(IDialogOwner* owner, std::string& drive)
    : owner_(owner), drive_(drive) {}

void CAddDriveDlg::OnInitDialog(QWidget* parent) {
    // Escape and the close box end the dialog as "Cancel" does.
    QDialog* dialog = MakeWindow(parent, QStringLiteral("Kestrune - Assign Drive Letter"),
                                 [this] { EndDialog(END_CANCELLED); });
    auto* layout = new QGridLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("Drive Letter")), 0, 0);
    combo_ = new QComboBox();
    layout->addWidget(combo_, 0, 1);
    auto* buttons = new QHBoxLayout();
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons, 1, 0, 1, 2);
    QObject::connect(ok, &QPushButton::clicked, dialog, [this] { OnOK(); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [this] { EndDialog(END_CANCELLED); });

    AddDriveLetterChoices(*combo_, owner_->DriveImage(), drive_);
    if (drive_.empty())
        combo_->setCurrentIndex(combo_->count() > 0 ? 0 : -1);
    else
        combo_->setCurrentIndex(combo_->findText(QString::fromStdString(drive_.substr(0, 1)) + ":",
                                                 Qt::MatchStartsWith));
    dialog->raise();
    dialog->activateWindow();
}

void CAddDriveDlg::OnOK() {
    bool firstImage = false;
    const std::string image = ImageLocation(&firstImage);
    const std::string chosen =
        combo_.isNull() ? std::string() : combo_->currentText().toStdString();
    if (chosen.empty()) {
        // No letter is free: there is nothing to mount at.
        return;
    }
    // No image set and none made yet: the first one is made where the
    // user's images lie, as large as the installation says.
    struct stat st {};
    if (firstImage && ::stat(image.c_str(), &st) != 0) {
        DWORD made = 1;
        RunOffWindowThread(
            [&] { made = owner_->DriveImage().CreateDiskImage(HKEY_LOCAL_MACHINE); });
        if (made != 0) {
            // The creation said why; the dialog stays for another try.
            CApplicationLog::Instance().Write("SYSTEM: The drive image %s was not made.",
                                              image.c_str());
            return;
        }
    }
    // The virtual disk is another process: the window thread goes on.
    BOOL mounted = FALSE;
    RunOffWindowThread([&] { mounted = owner_->DriveImage().MountImage(image, chosen[0]); });
    if (mounted) {
        const std::string letter = chosen.substr(0, 1);
        owner_->SetDrive(letter);
        drive_ = letter;
        owner_->SetMounted(TRUE);
        EndDialog(END_MOUNTED);
    } else {
        CApplicationLog::Instance().Write("SYSTEM: Failed to mount drive %s", chosen.c_str());
        EndDialog(END_FAILED);
    }
}

BOOL CAddDriveDlg::MountStoredDrive() {
    const std::string image = ImageLocation();
    if (drive_.empty() || !owner_->DriveImage().MountImage(image, drive_[0]))
        return FALSE;
    const std::string letter = drive_.substr(0, 1);
    owner_->SetDrive(letter);
    owner_->SetMounted(TRUE);
    return TRUE;
}

} // namespace kestrune
