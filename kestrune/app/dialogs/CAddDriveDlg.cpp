#include "kestrune/app/dialogs/CAddDriveDlg.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "kestrune/app/dialogs/DriveLetterChoices.h"
#include "kestrune/app/dialogs/IDialogOwner.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/win/MessageBox.h"
#include "resources/StringTable.h"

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
    std::string image;
    if (FAILED(CSystemProperties::Instance().GetImage(image, HKEY_CURRENT_USER))) {
        ui::MessageBoxes()->Show(nullptr, LoadResString(ids::IDS_PRODUCT_NAME),
                                 "Cannot locate Kestrune Image file", MB_TOPMOST | MB_ICONERROR);
        CApplicationLog::Instance().Write("SYSTEM: Cannot locate image file. Reinstall the "
                                          "application or contact your system administrator");
        return;
    }
    const std::string chosen =
        combo_.isNull() ? std::string() : combo_->currentText().toStdString();
    if (chosen.empty()) {
        // No letter is free: there is nothing to mount at.
        return;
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
    std::string image;
    if (FAILED(CSystemProperties::Instance().GetImage(image, HKEY_CURRENT_USER))) {
        ui::MessageBoxes()->Show(nullptr, LoadResString(ids::IDS_PRODUCT_NAME),
                                 "Cannot locate image file", MB_TOPMOST | MB_ICONERROR);
        return FALSE;
    }
    if (drive_.empty() || !owner_->DriveImage().MountImage(image, drive_[0]))
        return FALSE;
    const std::string letter = drive_.substr(0, 1);
    owner_->SetDrive(letter);
    owner_->SetMounted(TRUE);
    return TRUE;
}

} // namespace kestrune
