#pragma once
// The options dialog: the user settings as a property tree, the drive letter
// with mount and unmount, a new image of a chosen size, and the drive's
// file-name encoding.
#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

#include <array>
#include <string>

#include "kestrune/app/dialogs/CModalDialog.h"
#include "platform/win/WinTypes.h"

class QComboBox;
class QDialog;
class QLayout;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace kestrune {

class IDialogOwner;

class CSystemPropertyDlg : public CModalDialog {
public:
    // End codes.
    static constexpr int IDC_OK = 1011;
    static constexpr int IDC_CANCEL = 1012;
    static constexpr int END_APP_EXIT = 57665;

    // The setting items of the tree, in tree order.
    enum Item {
        MountWhenStartup,
        SyncMode,
        SyncTime,
        SyncOnExit,
        MailSyncWhenStartup,
        ProgressUsed,
        ProgressUsedAutoSync,
        LogWhenStartup,
        ItemCount
    };

    explicit CSystemPropertyDlg(IDialogOwner* owner);

    const char* GetClassName() const override { return "CSystemPropertyDlg"; }

    // The dialog's steps, for DoModal and tests (GUI thread). What waits for
    // the drive services or the file-system service runs on a helper while
    // the window thread goes on serving.
    void OnInitDialog(QWidget* parent) override;
    void OnApply();
    void OnOK();
    void OnCancel();
    void OnFormat();
    void OnMountUnmount();
    BOOL MountDrive();

    // The controls, for tests.
    QTreeWidget* Tree() const { return tree_.data(); }
    QTreeWidgetItem* TreeItem(Item item) const { return items_[item]; }
    bool IsChecked(Item item) const;
    void SetChecked(Item item, bool checked);
    int ListIndex(Item item) const;
    void SetListIndex(Item item, int index);
    QComboBox* DriveCombo() const { return driveCombo_.data(); }
    QComboBox* SizeCombo() const { return sizeCombo_.data(); }
    QComboBox* EncodingCombo() const { return encodingCombo_.data(); }
    QPushButton* MountButton() const { return mountButton_.data(); }
    QPushButton* FormatButton() const { return formatButton_.data(); }

private:
    // OnInitDialog's steps: the window's parts, then their values.
    QWidget* BuildSettingsGroup();
    QWidget* BuildStorageGroup();
    QWidget* BuildLanguageGroup();
    QLayout* BuildButtons();
    void FillSettingsTree();
    void FitValueColumn();
    void FillDriveLetters();
    void FillEncodings();

    void ShowMountedState(bool mounted);
    std::string ChosenDrive() const;
    // Off the window thread: the encoding for the drive's driver, the drive
    // at the chosen letter (none: unmounted), the chosen drive mounted.
    void ApplyEncoding(const std::string& chosen);
    void ApplyDrive(const std::string& chosen);
    BOOL MountChosenDrive(const std::string& chosen);

    IDialogOwner* owner_;
    QPointer<QTreeWidget> tree_;
    std::array<QTreeWidgetItem*, ItemCount> items_{};
    QPointer<QComboBox> driveCombo_;
    QPointer<QComboBox> sizeCombo_;
    QPointer<QPushButton> mountButton_;
    QPointer<QPushButton> formatButton_;
    QPointer<QComboBox> encodingCombo_;
};

} // namespace kestrune
