#pragma once
// The Sync Monitor: a small modeless window of kestrunempipe that lists the
// running sync services with their folder, kind, next sync time and state,
// refills the list three seconds after it opens and then every ten seconds,
// and offers buttons to start and stop all services, to synchronise the whole
// drive, to open the service log and to remove all feed accounts. It belongs
// to the service manager object that opened it and lives on the GUI thread;
// every handler runs there, one at a time.
#include "kestrunempipe/monitor/ISyncMonitorOwner.h"
#include "kestrunempipe/monitor/RefreshTimer.h"
#include "platform/win/WinTypes.h"

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QPushButton;
class QTableWidget;

namespace kestrune::mpipe {

inline constexpr char kSyncMonitorCaption[] = "Kestrune - Sync Monitor";
inline constexpr char kUnregisterCaption[] = "Kestrune Sync Monitor";
inline constexpr char kUnregisteredText[] = "Sucessfully Unregistered All Sync Processes";
inline constexpr char kServicesLogName[] = "sync_services.log";

// Control numbers of the window (its list and buttons).
enum SyncMonitorControl : int {
    kSyncList = 201,
    kStartAllButton = 202,
    kStopAllButton = 203,
    kSyncDriveButton = 204,
    kLogButton = 205,
    kCloseButton = 206,
    kUnregisterAllButton = 208,
};

// The list's columns.
enum SyncMonitorColumn : int {
    kFolderColumn = 0,
    kTypeColumn = 1,
    kNextSyncColumn = 2,
    kStateColumn = 3,
    kLogColumn = 4,
};

// First refill after the window opens, then the period of the refills.
inline constexpr int kFirstRefreshMs = 3000;
inline constexpr int kRefreshPeriodMs = 10000;

// What the monitor reaches outside itself; each piece left empty gets the
// real one.
struct SyncMonitorConfig {
    // The program folder with its trailing "/"; the log column shows
    // "sync_services.log" in it.
    std::string programFolder;
    std::unique_ptr<IRefreshTimer> timer;
    // Opens an existing folder or file (a POSIX path) with the desktop's
    // program for it.
    std::function<bool(const std::string& path)> openPath;
    // "Sync Drive...": asks kestrune to synchronise the whole drive and
    // returns when kestrune has answered; empty when there is no way to it.
    std::function<void()> syncDrive;
    // Removes every feed account (UnregisterAllFeedAccounts).
    std::function<LONG()> unregisterAll;
    // Shows a message box owned by the monitor and returns when it is closed.
    std::function<void(QWidget* parent, const std::string& text, const std::string& caption,
                       bool error)>
        showMessage;
    // Told after every fill of the list; empty: nobody is told.
    std::function<void(const QTableWidget& list)> onFilled;
};

// Shown instead of the success message when a registry delete failed.
std::string UnregisterFailedText(LONG error);

class CSyncListDlg final : public QDialog {
public:
    // Builds the window and its list, fills it, centres the window on the
    // screen's work area and starts the refresh schedule. The caller shows it.
    explicit CSyncListDlg(ISyncMonitorOwner& owner, SyncMonitorConfig config = {});
    // Stops the refreshes; the owner is not told (it is the one destroying
    // the window).
    ~CSyncListDlg() override;

    // Refills the list from the owner's services. A column too narrow for
    // what it shows now is widened to fit (never narrowed: a width the user
    // chose stays).
    void FillList();

    // "Close", the close box and Escape: stop the refreshes, tell the owner,
    // and let the window go.
    void OnClose();
    void OnStartAll();
    void OnStopAll();
    void OnSyncDrive();
    void OnLog();
    void OnUnregisterAll();
    // A file-name cell (folder or services log) browsed: open its value.
    void OnBrowseItem(int row, int column);

    QTableWidget* List() const { return list_; }
    QPushButton* Button(SyncMonitorControl id) const;

    // Escape: as Close.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildWindow();
    void WidenColumnsToContents();
    // Wide enough to show every column whole (at least the window's own
    // width).
    void FitWidthToList();
    void StartRefresh();
    void CentreOnWorkArea();

    ISyncMonitorOwner& owner_;
    SyncMonitorConfig config_;
    QTableWidget* list_ = nullptr;
    std::map<int, QPushButton*> buttons_;
    bool closed_ = false;
};

} // namespace kestrune::mpipe
