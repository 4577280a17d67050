#pragma once
// Asks for a drive letter and mounts the drive image there; also mounts the
// stored letter without asking.
#include <QComboBox>
#include <QDialog>
#include <QPointer>

#include <string>

#include "kestrune/core/log/CAbstractObject.h"
#include "platform/win/WinTypes.h"

class QComboBox;
class QDialog;
class QWidget;

namespace kestrune {

class IDialogOwner;

class CAddDriveDlg : public CAbstractObject {
public:
    // End codes of DoModal.
    static constexpr int END_MOUNTED = 0;
    static constexpr int END_FAILED = 1;
    static constexpr int END_CANCELLED = 2;
    static constexpr int END_APP_EXIT = 57665;

    // drive: the stored letter on entry, the chosen letter after a mount.
    CAddDriveDlg(IDialogOwner* owner, std::string& drive);
    ~CAddDriveDlg() override;

    const char* GetClassName() const override { return "CAddDriveDlg"; }

    // GUI thread: runs the dialog modal over parent; returns the end code.
    int DoModal(QWidget* parent);
    // The stored image at the stored letter, without a window.
    BOOL MountStoredDrive();

    // The dialog's steps, for DoModal and tests (GUI thread).
    void OnInitDialog(QWidget* parent);
    void OnOK();
    void EndDialog(int code);
    QComboBox* Combo() const { return combo_.data(); }
    QDialog* Window() const { return dialog_.data(); }
    // The end code once the dialog ended, -1 before.
    int EndCode() const { return endCode_; }

private:
    IDialogOwner* owner_;
    std::string& drive_;
    QPointer<QDialog> dialog_;
    QPointer<QComboBox> combo_;
    int endCode_ = -1;
};

} // namespace kestrune
