/*
 * Builds and runs the options window: a two-column settings tree filled from CSystemProperties for
 * the current user, a storage group for drive letter, image size, format and mount, and an
 * encoding list. OnInitDialog builds every widget first and fills values after, so the Fill steps
 * rely on the pointers the Build steps set. OnApply writes the tree values back to the settings on
 * the window thread. It then hands the encoding and drive-letter changes to RunOffWindowThread,
 * where the owner's drive-state lock guards mounting, unmounting and the file-system service. The
 * mount button follows the same pattern through MountDrive and MountChosenDrive.
 */
#include "kestrune/app/dialogs/CSystemPropertyDlg.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "kestrune/app/dialogs/DriveEncodingTable.h"
#include "kestrune/app/dialogs/DriveLetterChoices.h"
#include "kestrune/app/dialogs/IDialogOwner.h"
#include "kestrune/app/mount/DriveLetters.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/settings/ImageLocation.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/win/MessageBox.h"
#include "resources/StringTable.h"

namespace kestrune {

namespace {

using Props = CSystemProperties;

// A list's row index is the stored value: SyncMode and SyncTime save the chosen index, so the
// order here is the setting's code.
const char* const kSyncModes[] = {"Sync all Files", "Sync only User selected Files"};
const char* const kSyncTimes[] = {"No sync",          "Every 15 seconds", "Every 30 seconds",
                                  "Every 45 seconds", "Every 1 minute",   "Every 5 minutes",
                                  "Every 10 minutes", "Every 30 minutes", "Every hour"};
// The index is the ImageSize code that OnFormat stores; OnInitDialog adds exactly these six.
const char* const kSizes[] = {"100 Mb", "300 Mb", "500 Mb", "1 Gb", "2 Gb", "4 Gb"};

// value starts at fallback and the getter's HRESULT is ignored, so the tree shows fallback unless
// the getter writes value.
DWORD ReadDword(HRESULT (Props::*getter)(DWORD&, HKEY), DWORD fallback) {
    DWORD value = fallback;
    (Props::Instance().*getter)(value, HKEY_CURRENT_USER);
    return value;
}

// Shown with no owner window and captioned with the product name.
void ShowError(const char* text) {
    ui::MessageBoxes()->Show(nullptr, LoadResString(ids::IDS_PRODUCT_NAME), text,
                             MB_TOPMOST | MB_ICONERROR);
}

// Adds the settings tree's rows: a category, then its check and list items.
class SettingsTreeBuilder {
public:
    explicit SettingsTreeBuilder(QTreeWidget& tree) : tree_(tree) {}

    // Each category becomes the parent of the rows added after it, until the next Category call;
    // Item dereferences category_, so Category must come before any Check or List.
    QTreeWidgetItem* Category(const char* text) {
        category_ = new QTreeWidgetItem(&tree_, QStringList{QString::fromUtf8(text), QString()});
        category_->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        QFont bold = category_->font(0);
        bold.setBold(true);
        category_->setFont(0, bold);
        category_->setExpanded(true);
        return category_;
    }
    // Column 1 carries the check mark; any nonzero stored value shows as checked.
    QTreeWidgetItem* Check(const char* text, DWORD value) {
        QTreeWidgetItem* item = Item(text, Qt::ItemIsUserCheckable);
        item->setCheckState(1, value != 0 ? Qt::Checked : Qt::Unchecked);
        return item;
    }
    // A stored index past the end, such as 12 against the nine sync times, selects nothing (-1);
    // OnApply then saves that as 0.
    template <std::size_t N>
    QTreeWidgetItem* List(const char* text, const char* const (&choices)[N], DWORD index) {
        QTreeWidgetItem* item = Item(text, Qt::NoItemFlags);
        auto* combo = new QComboBox();
        for (const char* choice : choices)
            combo->addItem(QString::fromUtf8(choice));
        combo->setCurrentIndex(index < N ? int(index) : -1);
        // The tree takes ownership of the combo box, so it lives and dies with its row.
        tree_.setItemWidget(item, 1, combo);
        return item;
    }

private:
    QTreeWidgetItem* Item(const char* text, Qt::ItemFlags extra) {
        auto* item =
            new QTreeWidgetItem(category_, QStringList{QString::fromUtf8(text), QString()});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | extra);
        category_->setExpanded(true);
        return item;
    }

    QTreeWidget& tree_;
    QTreeWidgetItem* category_ = nullptr;
};

} // namespace

CSystemPropertyDlg::CSystemPropertyDlg(IDialogOwner* owner) : owner_(owner) {}

// False for a row not yet built, so this can be called before FillSettingsTree.
bool CSystemPropertyDlg::IsChecked(Item item) const {
    return items_[item] != nullptr && items_[item]->checkState(1) == Qt::Checked;
}

void CSystemPropertyDlg::SetChecked(Item item, bool checked) {
    if (items_[item] != nullptr)
        items_[item]->setCheckState(1, checked ? Qt::Checked : Qt::Unchecked);
}

// Gives -1 when the tree is gone, the row is missing, or column 1 holds no combo box, as on a
// check row.
int CSystemPropertyDlg::ListIndex(Item item) const {
    auto* combo = tree_.isNull() || items_[item] == nullptr
                      ? nullptr
                      : qobject_cast<QComboBox*>(tree_->itemWidget(items_[item], 1));
    return combo != nullptr ? combo->currentIndex() : -1;
}

void CSystemPropertyDlg::SetListIndex(Item item, int index) {
    auto* combo = tree_.isNull() || items_[item] == nullptr
                      ? nullptr
                      : qobject_cast<QComboBox*>(tree_->itemWidget(items_[item], 1));
    if (combo != nullptr)
        combo->setCurrentIndex(index);
}

// The fill steps come after the build steps because they write into the tree and combo boxes
// created there; FitValueColumn must follow FillSettingsTree, which adds the combo boxes it
// measures.
void CSystemPropertyDlg::OnInitDialog(QWidget* parent) {
    QDialog* dialog =
        MakeWindow(parent, QStringLiteral("Kestrune - Options"), [this] { OnCancel(); });
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(BuildSettingsGroup());
    layout->addWidget(BuildStorageGroup());
    layout->addWidget(BuildLanguageGroup());
    layout->addLayout(BuildButtons());

    FillSettingsTree();
    FitValueColumn();
    FillDriveLetters();
    for (int i = 0; i < 6; ++i)
        sizeCombo_->insertItem(i, QString::fromUtf8(kSizes[i]));
    // Row 1, "300 Mb", is selected each time the dialog opens; this code does not read the stored
    // ImageSize.
    sizeCombo_->setCurrentIndex(1);
    // Sets the mount button's text, and enables Format and Disk Size only while unmounted.
    ShowMountedState(owner_->IsMounted() != FALSE);
    FillEncodings();
}

// Settings tree: read-only categories, each always expanded, with their
// items below; check marks and drop-down lists edit the values.
QWidget* CSystemPropertyDlg::BuildSettingsGroup() {
    auto* settings = new QGroupBox(QStringLiteral("Settings:"));
    auto* settingsLayout = new QVBoxLayout(settings);
    tree_ = new QTreeWidget();
    tree_->setObjectName(QStringLiteral("1010"));
    tree_->setColumnCount(2);
    tree_->setHeaderHidden(true);
    tree_->setItemsExpandable(false);
    tree_->setRootIsDecorated(false);
    tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree_->header()->setStretchLastSection(false);
    // The dialog opens at a size that shows every row and every value whole.
    tree_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    settingsLayout->addWidget(tree_);
    return settings;
}

// The values' column as wide as the widest drop-down list needs.
void CSystemPropertyDlg::FitValueColumn() {
    // Starts from the header's own hint for column 1 and widens it to the largest combo-box hint;
    // the Fixed mode then keeps that width.
    int width = tree_->header()->sectionSizeHint(1);
    for (QTreeWidgetItem* item : items_)
        if (QWidget* list = item != nullptr ? tree_->itemWidget(item, 1) : nullptr)
            width = std::max(width, list->sizeHint().width());
    tree_->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    tree_->header()->resizeSection(1, width);
}

// Storage: drive letter, image size, Format and Mount/Unmount.
QWidget* CSystemPropertyDlg::BuildStorageGroup() {
    auto* storage = new QGroupBox(QStringLiteral("Storage:"));
    auto* storageLayout = new QGridLayout(storage);
    storageLayout->addWidget(new QLabel(QStringLiteral("Drive Letter")), 0, 0);
    driveCombo_ = new QComboBox();
    storageLayout->addWidget(driveCombo_, 0, 1);
    mountButton_ = new QPushButton(QStringLiteral("Unmount"));
    storageLayout->addWidget(mountButton_, 0, 2);
    storageLayout->addWidget(new QLabel(QStringLiteral("Disk Size")), 1, 0);
    sizeCombo_ = new QComboBox();
    sizeCombo_->setEnabled(false);
    storageLayout->addWidget(sizeCombo_, 1, 1);
    formatButton_ = new QPushButton(QStringLiteral("Format"));
    formatButton_->setEnabled(false);
    storageLayout->addWidget(formatButton_, 1, 2);
    // Window() is the connection's context, so these handlers are disconnected when that window is
    // destroyed.
    QObject::connect(mountButton_, &QPushButton::clicked, Window(), [this] { OnMountUnmount(); });
    QObject::connect(formatButton_, &QPushButton::clicked, Window(), [this] { OnFormat(); });
    return storage;
}

QWidget* CSystemPropertyDlg::BuildLanguageGroup() {
    auto* language = new QGroupBox(QStringLiteral("Language:"));
    auto* languageLayout = new QHBoxLayout(language);
    languageLayout->addWidget(new QLabel(QStringLiteral("Drive Encoding")));
    encodingCombo_ = new QComboBox();
    languageLayout->addWidget(encodingCombo_, 1);
    return language;
}

QLayout* CSystemPropertyDlg::BuildButtons() {
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    auto* apply = new QPushButton(QStringLiteral("Apply"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(apply);
    QObject::connect(ok, &QPushButton::clicked, Window(), [this] { OnOK(); });
    // Cancel ends with IDC_CANCEL directly; OnCancel, bound to closing the window in OnInitDialog,
    // ends the same way.
    QObject::connect(cancel, &QPushButton::clicked, Window(), [this] { EndDialog(IDC_CANCEL); });
    QObject::connect(apply, &QPushButton::clicked, Window(), [this] { OnApply(); });
    return buttons;
}

// The settings' items with their stored values. An unreadable value shows
// what the program does without it: no periodic sync, and a progress dialog
// for the periodic sync.
void CSystemPropertyDlg::FillSettingsTree() {
    // Each Item slot gets its row pointer here; the order of categories and rows below is the
    // tree's visual order.
    SettingsTreeBuilder tree(*tree_);
    QTreeWidgetItem* first = tree.Category("Auto Mount Support");
    items_[MountWhenStartup] =
        tree.Check("Mount when Startup", ReadDword(&Props::GetMountWhenStartup, 0));
    tree.Category("Syncronization Engine");
    items_[SyncMode] = tree.List("Folder content", kSyncModes, ReadDword(&Props::GetSyncMode, 0));
    items_[SyncTime] = tree.List("Auto Sync       ", kSyncTimes, ReadDword(&Props::GetSyncTime, 0));
    items_[SyncOnExit] = tree.Check("Syncronize when Exit", ReadDword(&Props::GetSyncOnExit, 0));
    items_[MailSyncWhenStartup] = tree.Check("Start all Folder Syncs when Startup",
                                             ReadDword(&Props::GetMailSyncWhenStartup, 0));
    tree.Category("Progress Dialog");
    items_[ProgressUsed] = tree.Check("Show Progress Dialog when Synchronizing",
                                      ReadDword(&Props::GetProgressUsed, 0));
    // The only item whose fallback is 1, so an unreadable value shows this box checked.
    items_[ProgressUsedAutoSync] = tree.Check("Show Progress Dialog when Auto Sync",
                                              ReadDword(&Props::GetProgressUsedAutoSync, 1));
    tree.Category("Application Log Support");
    items_[LogWhenStartup] =
        tree.Check("Logging when Startup", ReadDword(&Props::GetLogWhenStartup, 0));
    // Makes the first category row current when the tree opens.
    tree_->setCurrentItem(first);
}

// Drive letters: the empty entry, then the free letters and the stored one.
void CSystemPropertyDlg::FillDriveLetters() {
    std::string drive;
    Props::Instance().GetDrive(drive, HKEY_CURRENT_USER);
    // The empty entry means no letter; empty text sorts before every letter, so it stays at index
    // 0.
    InsertSorted(*driveCombo_, QString());
    AddDriveLetterChoices(*driveCombo_, owner_->DriveImage(), drive);
    // A stored "d:" selects "D:"; the stored letter is always among the choices when it lies in C
    // to Z, otherwise findText gives -1 and nothing is selected.
    driveCombo_->setCurrentIndex(
        drive.empty() ? 0
                      : driveCombo_->findText(QString(QChar(UpperDriveLetter(drive[0]))) + ":"));
}

void CSystemPropertyDlg::FillEncodings() {
    // "default" stays the name unless GetEncoding writes another; it matches the first entry,
    // while a name missing from the table gives -1 and no selection.
    std::string encoding = "default";
    Props::Instance().GetEncoding(encoding, HKEY_CURRENT_USER);
    encodingCombo_->clear();
    for (std::size_t i = 0; i < DriveEncodingTable.size(); ++i)
        encodingCombo_->insertItem(int(i), QString::fromUtf8(DriveEncodingTable[i]));
    encodingCombo_->setCurrentIndex(FindEncoding(encoding));
}

// Format and Disk Size are usable only while the drive is unmounted, so both follow the opposite
// of mounted.
void CSystemPropertyDlg::ShowMountedState(bool mounted) {
    mountButton_->setText(mounted ? QStringLiteral("Unmount") : QStringLiteral("Mount"));
    formatButton_->setEnabled(!mounted);
    sizeCombo_->setEnabled(!mounted);
}

std::string CSystemPropertyDlg::ChosenDrive() const {
    // Empty when the combo box is gone or its empty entry is chosen; otherwise text such as "E:".
    return driveCombo_.isNull() ? std::string() : driveCombo_->currentText().toStdString();
}

// The tree values are saved before the drive work starts, so they stay stored even if the mount
// change then fails.
void CSystemPropertyDlg::OnApply() {
    Props& props = Props::Instance();
    props.SetLogWhenStartup(IsChecked(LogWhenStartup) ? 1 : 0);
    props.SetMountWhenStartup(IsChecked(MountWhenStartup) ? 1 : 0);
    props.SetProgressUsed(IsChecked(ProgressUsed) ? 1 : 0);
    props.SetProgressUsedAutoSync(IsChecked(ProgressUsedAutoSync) ? 1 : 0);
    props.SetSyncOnExit(IsChecked(SyncOnExit) ? 1 : 0);
    // A list with no selection gives -1, which is clamped to code 0.
    props.SetSyncTime(DWORD(std::max(0, ListIndex(SyncTime))));
    props.SetSyncMode(DWORD(std::max(0, ListIndex(SyncMode))));
    props.SetMailSyncWhenStartup(IsChecked(MailSyncWhenStartup) ? 1 : 0);

    // Both values are read on the window thread before the hand-off, so the helper works on these
    // copies and never touches the widgets.
    const std::string encoding = EncodingName(encodingCombo_->currentText().toStdString());
    const std::string chosen = ChosenDrive();
    // The drive's driver and the virtual disk are other processes, and
    // taking the service offline waits for the request it serves.
    RunOffWindowThread([&] {
        ApplyEncoding(encoding);
        ApplyDrive(chosen);
    });
}

// The name goes to the driver only when one is chosen and it differs from the stored one; the
// setting changes only after the driver accepts it, so a refusal leaves both as they were.
void CSystemPropertyDlg::ApplyEncoding(const std::string& chosen) {
    Props& props = Props::Instance();
    std::string stored;
    // A failed read counts as nothing stored, so any chosen name is sent.
    if (FAILED(props.GetEncoding(stored, HKEY_CURRENT_USER)))
        stored.clear();
    if (!chosen.empty() && (stored.empty() || stored != chosen) && owner_->SetDriveEncoding(chosen))
        props.SetEncoding(chosen);
}

// With no letter chosen while mounted, the drive is just unmounted; every other case goes through
// the mount logic. Example: stored "E:" and chosen "E:" with E in use returns at once; stored "E:"
// and chosen "F:" takes the service offline, unmounts E, then mounts F.
void CSystemPropertyDlg::ApplyDrive(const std::string& chosen) {
    Props& props = Props::Instance();
    auto lock = owner_->LockDriveState();
    if (!chosen.empty() || !owner_->IsMounted()) {
        std::string stored;
        props.GetDrive(stored, HKEY_CURRENT_USER);
        const std::string image = ImageLocation();
        IDriveImage& disk = owner_->DriveImage();
        // Nothing to do when the chosen letter is the stored one and already in use, or when no
        // letter is chosen and nothing is mounted. Past this test chosen is never empty, so
        // chosen[0] below is defined.
        if ((!chosen.empty() && !stored.empty() &&
             UpperDriveLetter(chosen[0]) == UpperDriveLetter(stored[0]) &&
             disk.IsDriveLetterInUse(UpperDriveLetter(stored[0]))) ||
            (chosen.empty() && !owner_->IsMounted()))
            return;
        // Offline first, so the service starts once, for the new letter.
        owner_->TakeOffline();
        // The virtual disk serves one letter at a time, so the old one goes
        // first; a user must never be left without the drive, though: when
        // the old letter cannot be given up, or the new one cannot be
        // mounted, the drive stays (or comes back) at the old letter.
        const char old = stored.empty() ? '\0' : UpperDriveLetter(stored[0]);
        CApplicationLog& log = CApplicationLog::Instance();
        auto backOnline = [&] {
            owner_->SetMounted(TRUE);
            owner_->SetOffline(FALSE);
            owner_->StartFileSystemService();
        };
        // Only a letter still defined is unmounted; if that fails, the service comes back at the
        // old letter and the Drive setting is left unchanged.
        if (old != '\0' && disk.IsDriveLetterInUse(old) && !disk.UnmountImage(old, FALSE)) {
            log.Write("UNMOUNT: Failed to unmount drive %s", stored.c_str());
            backOnline();
            return;
        }
        // SetDrive stores just the letter: "F" from "F:".
        if (disk.MountImage(image, chosen[0])) {
            owner_->SetDrive(chosen.substr(0, 1));
            backOnline();
        } else if (old != '\0' && old != UpperDriveLetter(chosen[0]) &&
                   disk.MountImage(image, old)) {
            log.Write("MOUNT: Failed to mount drive %s; the drive stays at %c:", chosen.c_str(),
                      old);
            backOnline();
        } else {
            // Reached when the new mount fails and there is no other old letter to return to,
            // including when the old letter equals the chosen one; the drive is marked unmounted
            // and the service stays offline.
            owner_->SetMounted(FALSE);
        }
    } else {
        owner_->UnmountDrive();
    }
}

// OnApply runs first, so OK both saves and closes; the dialog ends with IDC_OK even when a mount
// change failed.
void CSystemPropertyDlg::OnOK() {
    OnApply();
    EndDialog(IDC_OK);
}

void CSystemPropertyDlg::OnCancel() {
    EndDialog(IDC_CANCEL);
}

void CSystemPropertyDlg::OnFormat() {
    // The selected row is stored as the ImageSize code first, since CreateDiskImage takes its size
    // from that setting; no selection becomes 0.
    Props::Instance().SetImageSize(DWORD(std::max(0, sizeCombo_->currentIndex())));
    // Making a large image takes long: it runs on a helper while the
    // progress window and the questions stay live; the dialog waits.
    RunOffWindowThread([this] { owner_->DriveImage().CreateDiskImage(HKEY_CURRENT_USER); });
}

void CSystemPropertyDlg::OnMountUnmount() {
    // Not mounted: mount at the chosen letter, refusing an empty choice with an error box.
    // Mounted: unmount.
    if (!owner_->IsMounted()) {
        if (ChosenDrive().empty()) {
            ShowError("Please Select a Drive letter.");
            return;
        }
        if (MountDrive()) {
            ShowMountedState(true);
            ui::MessageBoxes()->Show(Window(), LoadResString(ids::IDS_PRODUCT_NAME),
                                     "Successfully mounted your disk.",
                                     MB_TOPMOST | MB_ICONINFORMATION);
        }
        return;
    }
    BOOL unmounted = FALSE;
    // unmounted is captured by reference and read after RunOffWindowThread returns.
    RunOffWindowThread([&] { unmounted = owner_->UnmountDrive(); });
    if (unmounted) {
        // After unmounting, the empty entry is selected, so a later Apply does not mount the old
        // letter again.
        driveCombo_->setCurrentIndex(driveCombo_->findText(QString()));
        ShowMountedState(false);
        ui::MessageBoxes()->Show(Window(), LoadResString(ids::IDS_PRODUCT_NAME),
                                 "Successfully unmounted disk.", MB_TOPMOST | MB_ICONINFORMATION);
    }
}

// The combo box is read on the window thread and the mount runs on the helper; the result is also
// TRUE when the chosen letter is already mounted.
BOOL CSystemPropertyDlg::MountDrive() {
    const std::string chosen = ChosenDrive();
    BOOL mounted = FALSE;
    RunOffWindowThread([&] { mounted = MountChosenDrive(chosen); });
    return mounted;
}

BOOL CSystemPropertyDlg::MountChosenDrive(const std::string& chosen) {
    auto lock = owner_->LockDriveState();
    Props& props = Props::Instance();
    std::string stored;
    props.GetDrive(stored, HKEY_CURRENT_USER);
    const std::string image = ImageLocation();
    IDriveImage& disk = owner_->DriveImage();
    // The same no-op test as ApplyDrive: TRUE for the stored letter already in use, or for no
    // letter while nothing is mounted; no letter while mounted gives FALSE just below.
    if ((!chosen.empty() && !stored.empty() &&
         UpperDriveLetter(chosen[0]) == UpperDriveLetter(stored[0]) &&
         disk.IsDriveLetterInUse(UpperDriveLetter(stored[0]))) ||
        (chosen.empty() && !owner_->IsMounted()))
        return TRUE;
    if (chosen.empty())
        return FALSE;
    CApplicationLog& log = CApplicationLog::Instance();
    // The lock test and the unmount at the old letter only log when they fail; the mount at the
    // new letter is still tried.
    if (!stored.empty()) {
        const char letter = UpperDriveLetter(stored[0]);
        if (!disk.TestVolumeLock(letter))
            log.Write("MOUNT: Cannot lock the drive, maybe open files exists.");
        if (!disk.UnmountImage(letter, FALSE))
            log.Write("UNMOUNT: Failed to unmount drive %s", stored.c_str());
    }
    // On success the letter is stored, and the owner goes back online with the service started,
    // all while the drive-state lock is held.
    if (disk.MountImage(image, chosen[0])) {
        owner_->SetDrive(chosen.substr(0, 1));
        owner_->SetMounted(TRUE);
        owner_->SetOffline(FALSE);
        owner_->StartFileSystemService();
        return TRUE;
    }
    log.Write("MOUNT: Failed to mount drive %s", chosen.c_str());
    return FALSE;
}

} // namespace kestrune
