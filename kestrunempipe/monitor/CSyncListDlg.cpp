/*
 * The Sync Monitor window: the constructor fills every empty hook of its config with a default,
 * builds the table and the buttons, fills the table once, sizes and centres the window, and starts
 * a timer that refills the table from the owner's services. Each fill rebuilds every row from a
 * fresh GetServices snapshot, and the buttons forward to the owner's Startup, Shutdown and
 * GetLogPath. Browsing a cell or pressing Log opens a path only after BrowseTarget accepts it, and
 * closing stops the timer, tells the owner and schedules the window's deletion once.
 */
#include "kestrunempipe/monitor/CSyncListDlg.h"

#include "kestrunempipe/base/SyncLog.h"
#include "kestrunempipe/base/SyncMessages.h"
#include "kestrunempipe/monitor/BrowseTarget.h"
#include "kestrunempipe/monitor/UnregisterAll.h"
#include "platform/win/Win32Error.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace kestrune::mpipe {

namespace {

// The window's size: 430 by 117 dialog units of an 8-point dialog font.
constexpr int kWindowWidth = 645;
constexpr int kWindowHeight = 190;

struct ColumnSpec {
    const char* title;
    int width;
};
// These widths are only where each column starts: WidenColumnsToContents may make a column wider
// but never narrower.
constexpr ColumnSpec kColumns[] = {
    {"Folder", 150}, {"Type", 80}, {"Next Sync", 70}, {"State", 200}, {"Servie Log", 110},
};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// A read-only cell.
QTableWidgetItem* TextItem(const std::string& text) {
    auto* item = new QTableWidgetItem(Q(text));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// A file-name cell: shows the last name of its value and keeps the whole
// value for browsing.
QTableWidgetItem* FileNameItem(const std::string& value) {
    QTableWidgetItem* item = TextItem(FileNameItemText(value));
    item->setData(Qt::UserRole, Q(value));
    item->setToolTip(Q(value));
    return item;
}

bool OpenWithDesktop(const std::string& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)));
}

void ShowMessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                    bool error) {
    // exec keeps the box modal and returns once Ok was pressed.
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::NoIcon, Q(caption), Q(text),
                    QMessageBox::Ok, parent);
    box.exec();
}

} // namespace

// For instance, error 5 gives "Not all sync processes could be unregistered (error 5).".
std::string UnregisterFailedText(LONG error) {
    return "Not all sync processes could be unregistered (error " + std::to_string(error) + ").";
}

// Each hook is replaced only when it is empty, so callers can inject their own. All of this runs
// before BuildWindow and FillList, because FillList reads programFolder and StartRefresh uses the
// timer.
CSyncListDlg::CSyncListDlg(ISyncMonitorOwner& owner, SyncMonitorConfig config)
    : QDialog(nullptr), owner_(owner), config_(std::move(config)) {
    if (config_.programFolder.empty())
        config_.programFolder = ProgramFolder();
    if (!config_.timer)
        config_.timer = MakeQtRefreshTimer();
    if (!config_.openPath)
        config_.openPath = OpenWithDesktop;
    if (!config_.unregisterAll)
        config_.unregisterAll = UnregisterAllFeedAccounts;
    if (!config_.showMessage)
        config_.showMessage = ShowMessageBox;

    BuildWindow();
    FillList();
    FitWidthToList();
    CentreOnWorkArea();
    StartRefresh();
}

// Stopping the timer keeps its callback, which captures this, from filling a list that is being
// destroyed.
CSyncListDlg::~CSyncListDlg() {
    config_.timer->Stop();
}

void CSyncListDlg::BuildWindow() {
    setWindowTitle(kSyncMonitorCaption);
    setModal(false);

    // The table and the buttons are parented to the dialog, so Qt deletes them with it.
    list_ = new QTableWidget(0, static_cast<int>(std::size(kColumns)), this);
    list_->setObjectName("list201");
    QStringList titles;
    for (const ColumnSpec& c : kColumns)
        titles << c.title;
    list_->setHorizontalHeaderLabels(titles);
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
        list_->setColumnWidth(i, kColumns[i].width);
        list_->horizontalHeaderItem(i)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    list_->verticalHeader()->hide();
    // A cell shows its text on one line; its column is made wide enough.
    list_->setWordWrap(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(false);
    // Activating a cell, by double-click or Enter, is the only way a cell is browsed.
    QObject::connect(list_, &QTableWidget::cellActivated,
                     [this](int row, int column) { OnBrowseItem(row, column); });

    auto addButton = [this](SyncMonitorControl id, const char* text,
                            void (CSyncListDlg::*handler)()) {
        auto* button = new QPushButton(text, this);
        // Each button's object name is "button" followed by its control id.
        button->setObjectName(QString("button%1").arg(id));
        // Enter in the list must not press a button.
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, [this, handler] { (this->*handler)(); });
        buttons_[id] = button;
        return button;
    };
    auto* row = new QHBoxLayout;
    row->addWidget(addButton(kStartAllButton, "Start All", &CSyncListDlg::OnStartAll));
    row->addWidget(addButton(kStopAllButton, "Stop All", &CSyncListDlg::OnStopAll));
    row->addWidget(
        addButton(kUnregisterAllButton, "Unregister All", &CSyncListDlg::OnUnregisterAll));
    row->addStretch(1);
    row->addWidget(addButton(kSyncDriveButton, "Sync Drive...", &CSyncListDlg::OnSyncDrive));
    row->addWidget(addButton(kLogButton, "Log", &CSyncListDlg::OnLog));
    row->addStretch(1);
    row->addWidget(addButton(kCloseButton, "Close", &CSyncListDlg::OnClose));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(row);
    resize(kWindowWidth, kWindowHeight);
}

// Keeps the larger of the current width and the content width, so across refreshes a column only
// ever grows.
void CSyncListDlg::WidenColumnsToContents() {
    for (int i = 0; i < list_->columnCount(); ++i) {
        const int width = list_->columnWidth(i);
        list_->resizeColumnToContents(i);
        if (list_->columnWidth(i) < width)
            list_->setColumnWidth(i, width);
    }
}

// The width needed is the sum of the column widths, the frame on both sides, room for a vertical
// scroll bar and the layout's side margins; the window is only ever widened to fit, never
// narrowed.
void CSyncListDlg::FitWidthToList() {
    const QMargins margins = layout()->contentsMargins();
    const int wanted = list_->horizontalHeader()->length() + 2 * list_->frameWidth() +
                       list_->verticalScrollBar()->sizeHint().width() + margins.left() +
                       margins.right();
    if (wanted > width())
        resize(wanted, height());
}

void CSyncListDlg::CentreOnWorkArea() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the window stays where it is.
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void CSyncListDlg::StartRefresh() {
    // If the timer cannot start, this is logged and the window stays open with its first fill and
    // no refresh.
    if (!config_.timer->Start(kFirstRefreshMs, kRefreshPeriodMs, [this] { FillList(); }))
        WriteSyncLog(msg::kMonitorUpdateStopped);
}

QPushButton* CSyncListDlg::Button(SyncMonitorControl id) const {
    const auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

void CSyncListDlg::FillList() {
    // Clearing the rows also deletes their items, so each refresh starts from an empty table.
    list_->setRowCount(0);
    // The program folder and the log name are joined with no separator in between; every row shows
    // the same log value.
    const std::string logValue = config_.programFolder + kServicesLogName;
    for (const CMailSyncService::ServiceEntry& entry : owner_.GetServices()) {
        // Entries without a service object get no row.
        if (!entry.service)
            continue;
        const ISyncService& service = *entry.service;
        const int row = list_->rowCount();
        list_->insertRow(row);
        list_->setItem(row, kFolderColumn, FileNameItem(service.GetFolder()));

        const char* type = SyncServiceTypeText(service.GetType());
        // An unknown type is logged on every refresh while it lasts, and its cell stays empty.
        if (!type)
            WriteSyncLog(msg::kUnknownProcess);
        list_->setItem(row, kTypeColumn, TextItem(type ? type : ""));

        const std::int64_t next = service.GetNextSyncTime();
        // A next sync time of 0 leaves the cell empty; any other value is shown as local hours,
        // minutes and seconds.
        list_->setItem(row, kNextSyncColumn,
                       TextItem(next == 0 ? "" : FormatLocalTime(next, "%H:%M:%S")));

        const char* state = SyncStateText(service.GetState());
        if (!state)
            WriteSyncLog(msg::kUnknownState);
        list_->setItem(row, kStateColumn, TextItem(state ? state : ""));

        list_->setItem(row, kLogColumn, FileNameItem(logValue));
    }
    WidenColumnsToContents();
    if (config_.onFilled)
        config_.onFilled(*list_);
}

void CSyncListDlg::OnClose() {
    // The Close button, the window's close event and reject (Escape) all end here; the flag lets
    // the timer stop, the owner's notice and the deletion happen once.
    if (closed_)
        return;
    closed_ = true;
    config_.timer->Stop();
    owner_.MonitorClosed();
    hide();
    // deleteLater defers the destruction to the event loop, so the handler that called this
    // returns before the object is gone.
    deleteLater();
}

void CSyncListDlg::closeEvent(QCloseEvent* event) {
    OnClose();
    event->accept();
}

void CSyncListDlg::reject() {
    OnClose();
}

void CSyncListDlg::OnStartAll() {
    owner_.Startup();
}

void CSyncListDlg::OnStopAll() {
    owner_.Shutdown();
}

void CSyncListDlg::OnSyncDrive() {
    if (config_.syncDrive)
        config_.syncDrive();
}

void CSyncListDlg::OnLog() {
    const std::string path = owner_.GetLogPath();
    // An empty path means the manager opened no log, so nothing is opened.
    if (path.empty())
        return;
    if (const auto target = BrowseTarget(path, BrowseKind::File))
        config_.openPath(*target);
}

void CSyncListDlg::OnBrowseItem(int row, int column) {
    // Only the folder and log columns can be browsed; the other cells do nothing.
    if (column != kFolderColumn && column != kLogColumn)
        return;
    const QTableWidgetItem* item = list_->item(row, column);
    if (!item)
        return;
    const BrowseKind kind = column == kFolderColumn ? BrowseKind::Folder : BrowseKind::File;
    // The UserRole data holds the whole value, since the cell text is only its last name.
    if (const auto target = BrowseTarget(item->data(Qt::UserRole).toString().toStdString(), kind))
        config_.openPath(*target);
}

void CSyncListDlg::OnUnregisterAll() {
    // Success shows a plain message box; any other result shows a critical box that includes the
    // error number.
    const LONG result = config_.unregisterAll();
    if (result == ERROR_SUCCESS) {
        config_.showMessage(this, kUnregisteredText, kUnregisterCaption, false);
        return;
    }
    config_.showMessage(this, UnregisterFailedText(result), kUnregisterCaption, true);
}

} // namespace kestrune::mpipe
