/*
 * Builds the tray's hidden main window: the constructor fills every empty service hook with the
 * program's default and may open the log window. OnInitDialog, on the GUI thread, then builds the
 * popup from kMenu and routes every action, click and taskbar restart to OnCommand.
 * IConnectionDisplay calls change the icon, tip and flags from any thread, and mount, unmount,
 * offline and start are serialized by the recursive drive-state lock. The destructor stops the
 * refresh thread before removing the icon.
 */
#include "kestrune/app/tray/CMainDlg.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>
#include <QWidget>

#include <ctime>

#include "kestrune/app/dialogs/CConsoleLogDlg.h"
#include "kestrune/app/mount/DriveLetters.h"
#include "kestrune/app/tray/TrayCommands.h"
#include "kestrune/app/tray/TrayTexts.h"
#include "kestrune/core/driver/SetDriveEncoding.h"
#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/rootfolders/RootFolders.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/QtTrayIcon.h"
#include "platform/win/MessageBox.h"
#include "resources/AppIcons.h"
#include "resources/StringTable.h"

namespace kestrune {

namespace {

// Menu 202's popup, in order; 0 stands for a separator.
struct MenuEntry {
    // Command sent to OnCommand; 0 marks a separator.
    int id;
    // Null for separators and for the Help entry, whose caption comes from HelpPageCaption.
    const char* text;
};
constexpr MenuEntry kMenu[] = {
    {tray::ID_FILE_OPEN, "&Open..."},
    {tray::ID_WORK_OFFLINE, "Work Offline"},
    {0, nullptr},
    {tray::ID_PHONE_CONNECT, "Phone Connect..."},
    {tray::ID_SYNCHRONIZE, "Synchronize..."},
    {0, nullptr},
    {tray::ID_LOG_MONITOR, "Log Monitor"},
    {tray::ID_OPTIONS, "Options"},
    {0, nullptr},
    {tray::ID_HELP_WEBSITE, nullptr}, // the "Help" sub-popup
    {0, nullptr},
    {tray::ID_APP_EXIT, "E&xit"},
};

} // namespace

// Service and Image get no default; the caller must set them.
CMainDlg::CMainDlg(MainDlgServices services) : services_(std::move(services)) {
    if (!services_.Tray)
        services_.Tray = std::make_shared<ui::QtTrayIcon>(&LoadAppIcon);
    if (!services_.Clock)
        services_.Clock = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    if (!services_.OpenDrive)
        services_.OpenDrive = [](CFileDeviceDriver* driver) { OpenDrive(driver); };
    if (!services_.StartConnectionManager)
        services_.StartConnectionManager = [] { kestrune::StartConnectionManager(); };
    if (!services_.OpenUrl)
        services_.OpenUrl = [](const std::string& url) {
            // The desktop's own handler; no shell sees the address.
            QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
        };
    if (!services_.SetDriveEncoding)
        services_.SetDriveEncoding = [](const std::string& name) {
            // Qualified: an unqualified name would find the member SetDriveEncoding.
            return kestrune::SetDriveEncoding(name);
        };
    if (!services_.Quit)
        services_.Quit = [](int code) { QCoreApplication::exit(code); };
    // Made after the defaults so services_.Tray is never null here.
    tray_ = std::make_unique<ui::CTrayIconRecord>(services_.Tray);
    // Runs after the defaults so a log window opened now already gets LogEcho.
    OpenLogWindowAtStartup();
    // The first auto sync is measured from construction.
    lastSync_ = Now();
}

CMainDlg::~CMainDlg() {
    // The refresh thread goes first so nothing changes the icon while it is removed.
    StopRefreshThread();
    tray_->RemoveIcon();
    logWindow_.reset();
}

std::int64_t CMainDlg::Now() const {
    return services_.Clock();
}

std::shared_ptr<CFileDeviceDriver> CMainDlg::Driver() {
    // Null with no Service or while the service is stopped; the returned pointer keeps the driver
    // alive while held.
    return services_.Service != nullptr ? services_.Service->GetDriver() : nullptr;
}

BOOL CMainDlg::OnInitDialog() {
    // Never shown; it parents the menu and dialogs and owns the action connections.
    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle(QString::fromStdString(LoadResString(ids::IDS_PRODUCT_TITLE)));
    window_->setWindowIcon(LoadAppIcon(icons::IDI_NO_PHONE));

    // Parented to the window, which deletes it.
    menu_ = new QMenu(window_.get());
    for (const MenuEntry& entry : kMenu) {
        if (entry.id == 0) {
            menu_->addSeparator();
            continue;
        }
        QAction* action;
        if (entry.id == tray::ID_HELP_WEBSITE) {
            QMenu* help = menu_->addMenu(QStringLiteral("Help"));
            action = help->addAction(QString::fromUtf8(tray::HelpPageCaption()));
        } else {
            action = menu_->addAction(QString::fromUtf8(entry.text));
        }
        // MenuAction finds actions by this id.
        action->setData(entry.id);
        if (entry.id == tray::ID_WORK_OFFLINE)
            action->setCheckable(true);
        // Copied so each lambda keeps its own id; with window_ as context the connection ends when
        // the window goes.
        const int id = entry.id;
        QObject::connect(action, &QAction::triggered, window_.get(), [this, id] { OnCommand(id); });
    }
    // Enabled and checked states are refreshed each time the popup opens.
    QObject::connect(menu_, &QMenu::aboutToShow, window_.get(), [this] { PrepareMenu(); });

    ui::ITrayIcon& port = tray_->Port();
    port.SetContextMenu(menu_);
    port.SetClickHandler([this] { OnCommand(tray::ID_FILE_OPEN); });
    port.SetTaskbarCreatedHandler([this] { OnTaskbarCreated(); });
    tray_->AddIcon(icons::IDI_NO_PHONE, LoadResString(ids::IDS_NO_PHONE_CONNECTED));
    // Tests turn this off and call the pass steps themselves.
    if (services_.RunRefreshThread)
        StartRefreshThread();
    return TRUE;
}

QWidget* CMainDlg::Window() {
    return window_.get();
}

void* CMainDlg::GetWindow() {
    return window_.get();
}

QAction* CMainDlg::MenuAction(int id) const {
    if (menu_ == nullptr)
        return nullptr;
    // findChildren also searches the Help submenu; its submenu action is skipped.
    for (QAction* action : menu_->findChildren<QAction*>())
        if (action->data().toInt() == id && !action->menu())
            return action;
    return nullptr;
}

// --- IConnectionDisplay ---

void CMainDlg::SetConnected() {
    // OnTaskbarCreated uses this flag to pick the icon when re-adding it.
    connected_ = true;
    tray_->ChangeIcon(icons::IDI_CONNECTED);
}

void CMainDlg::SetDisconnected() {
    connected_ = false;
    tray_->ChangeIcon(icons::IDI_NO_PHONE);
}

void CMainDlg::ShowOfflineIcon() {
    tray_->ChangeIcon(icons::IDI_OFFLINE);
}

void CMainDlg::SetStatusText(const std::string& text) {
    // The tip is the product title with the text appended directly, no separator.
    const std::string tip = LoadResString(ids::IDS_PRODUCT_TITLE) + text;
    std::lock_guard lock(statusMutex_);
    // Under the status lock, so the stored text and the icon's tip agree.
    tray_->SetTip(tip);
    statusText_ = tip;
}

std::string CMainDlg::StatusText() const {
    std::lock_guard lock(statusMutex_);
    return statusText_;
}

void CMainDlg::ShowBalloon(const std::string& text, DWORD infoFlags, DWORD timeoutMs) {
    const std::string title = LoadResString(ids::IDS_PRODUCT_TITLE);
    // No balloon when either the text or the title is empty.
    if (text.empty() || title.empty())
        return;
    tray_->ShowBalloon(text, title, infoFlags, timeoutMs);
}

void CMainDlg::RequestRestart() {
    ui::PostToGuiThread([this] { OnCommand(tray::ID_RESTART_SERVICE); });
}

// --- drive state ---

std::unique_lock<std::recursive_mutex> CMainDlg::LockDriveState() {
    // Recursive: OnWorkOffline's helper holds it and then calls StartFileSystemService, which
    // takes it again.
    return std::unique_lock<std::recursive_mutex>(driveStateMutex_);
}

BOOL CMainDlg::IsDriveMounted(std::string& drive) {
    std::string stored;
    // On a read failure, drive and mounted_ keep their values.
    if (FAILED(CSystemProperties::Instance().GetDrive(stored, HKEY_CURRENT_USER)))
        return FALSE;
    drive = stored;
    const bool mounted =
        !drive.empty() && services_.Image->IsDriveLetterInUse(UpperDriveLetter(drive[0]));
    mounted_ = mounted;
    return mounted ? TRUE : FALSE;
}

BOOL CMainDlg::SetDrive(const std::string& letter) {
    // Keeps one character: "K:" stores "K"; an empty letter stores an empty value.
    const std::string value = letter.substr(0, letter.empty() ? 0 : 1);
    if (!value.empty()) {
        // A running driver learns the new letter; an empty value only clears the stored one.
        if (auto driver = Driver())
            driver->SetDriveLetter(value[0]);
    }
    return SUCCEEDED(CSystemProperties::Instance().SetDrive(value)) ? TRUE : FALSE;
}

BOOL CMainDlg::UnmountDrive() {
    auto lock = LockDriveState();
    // Nothing is mounted: FALSE, and the service is left running.
    if (!mounted_)
        return FALSE;
    // The service is stopped before the image is unmounted, once only.
    if (!offline_) {
        ShowOfflineIcon();
        services_.Service->StopFileSystemService();
        offline_ = true;
    }
    std::string drive;
    if (IsDriveMounted(drive)) {
        // On failure offline_ stays true and mounted_ is unchanged.
        if (!services_.Image->UnmountImage(drive[0], FALSE))
            return FALSE;
        // Clears the stored letter so it is not mounted again.
        SetDrive("");
        mounted_ = false;
    }
    return TRUE;
}

void CMainDlg::TakeOffline() {
    auto lock = LockDriveState();
    // Without a running driver the icon and offline flag stay unchanged.
    if (!Driver())
        return;
    ShowOfflineIcon();
    services_.Service->StopFileSystemService();
    offline_ = true;
}

void CMainDlg::StartFileSystemService() {
    auto lock = LockDriveState();
    // A second start would leave a request loop running unowned.
    if (Driver())
        return;
    // This window becomes the service's display.
    services_.Service->StartFileSystemService(this);
}

BOOL CMainDlg::SetDriveEncoding(const std::string& name) {
    return services_.SetDriveEncoding(name);
}

void CMainDlg::SetLogWindow(CConsoleLogDlg* window) {
    // Setting the same window again keeps it alive.
    if (window == logWindow_.get())
        return;
    if (window == nullptr) {
        // The window closed itself from one of its own handlers: free it
        // once that handler returned.
        CConsoleLogDlg* closed = logWindow_.release();
        ui::PostToGuiThread([closed] { delete closed; });
        return;
    }
    // Any other window held before is deleted here.
    logWindow_.reset(window);
}

} // namespace kestrune
