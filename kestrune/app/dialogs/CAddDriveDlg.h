#pragma once
// Asks for a drive letter and mounts the drive image there; also mounts the
// stored letter without asking.
#include <QComboBox>
#include <QPointer>

#include <string>

#include "kestrune/app/dialogs/CModalDialog.h"
#include "platform/win/WinTypes.h"

class QComboBox;
class QWidget;

namespace kestrune {

class IDialogOwner;

class CAddDriveDlg : public CModalDialog {
public:
    // End codes of DoModal.
    static constexpr int END_MOUNTED = 0;
    static constexpr int END_FAILED = 1;
    static constexpr int END_CANCELLED = 2;
    static constexpr int END_APP_EXIT = 57665;

    // drive: the stored letter on entry, the chosen letter after a mount.
    CAddDriveDlg(IDialogOwner* owner, std::string& drive);

    const char* GetClassName() const override { return "CAddDriveDlg"; }

    // The stored image at the stored letter, without a window.
    BOOL MountStoredDrive();

    // The dialog's steps, for DoModal and tests (GUI thread).
    void OnInitDialog(QWidget* parent) override;
    void OnOK();
    QComboBox* Combo() const { return combo_.data(); }

private:
    IDialogOwner* owner_;
    std::string& drive_;
    QPointer<QComboBox> combo_;
};

} // namespace kestrune
