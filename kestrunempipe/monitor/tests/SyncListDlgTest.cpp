// The Sync Monitor window on the offscreen platform: its list, the refresh
// schedule, the buttons and what may be opened from it.
#include "kestrunempipe/monitor/CSyncListDlg.h"
#include "kestrunempipe/testing/LogCapture.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/LocalPath.h"
#include "platform/paths/testing/ScopedTimeZone.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/win/HResult.h"
#include "platform/win/Win32Error.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace kestrune;
using namespace kestrune::mpipe;
using namespace kestrune::mpipe::testing;
using namespace kestrune::paths::testing;

namespace {

// Creates one QApplication for the whole test binary on the offscreen platform, so the widgets
// need no display. argc and argv are static because the QApplication keeps using them for as long
// as it exists.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "mpipe_monitor_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    // Destroys the application after the last test, once every window of the tests is gone.
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};
// Registers the environment during static initialisation, before any test runs; gtest owns the
// object and deletes it.
[[maybe_unused]] auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// A service whose kind, state and next time a test can change between refreshes; each getter reads
// the current value, so the next fill of the list shows the change.
struct FakeService : ISyncService {
    std::string folder;
    std::atomic<SyncServiceType> type{SyncServiceType::Pop3};
    std::atomic<SyncState> state{SyncState::Waiting};
    std::atomic<std::int64_t> next{0};

    int Run() override { return 1; }
    void Stop() override {}
    bool Init() override { return true; }
    std::string GetFolder() const override { return folder; }
    SyncServiceType GetType() const override { return type; }
    SyncState GetState() const override { return state; }
    std::int64_t GetNextSyncTime() const override { return next; }
};

// Counts the calls the monitor makes on its owner; GetServices returns a copy of services, so
// editing or clearing the vector changes what the next fill shows.
struct FakeOwner : ISyncMonitorOwner {
    std::vector<CMailSyncService::ServiceEntry> services;
    std::string logPath;
    int startups = 0;
    int shutdowns = 0;
    int closed = 0;

    HRESULT Startup() override {
        ++startups;
        return S_OK;
    }
    HRESULT Shutdown() override {
        ++shutdowns;
        return S_OK;
    }
    std::string GetLogPath() const override { return logPath; }
    void MonitorClosed() override { ++closed; }
    std::vector<CMailSyncService::ServiceEntry> GetServices() const override { return services; }

    // Appends an entry of folder, kind and service, and returns the service so the test can change
    // its state or next time later.
    std::shared_ptr<FakeService> Add(std::string folder, SyncServiceType type, SyncState state,
                                     std::int64_t next) {
        auto s = std::make_shared<FakeService>();
        s->folder = std::move(folder);
        s->type = type;
        s->state = state;
        s->next = next;
        services.push_back({s->folder, type, s});
        return s;
    }
};

// A timer the test fires by hand.
struct FakeTimer : IRefreshTimer {
    // Held apart from the FakeTimer because the dialog owns the timer and may destroy it; the test
    // keeps reading this through the fixture's shared pointer. A firstMs of -1 means Start never
    // succeeded.
    struct Shared {
        int firstMs = -1;
        int periodMs = -1;
        bool running = false;
        bool failStart = false;
        std::function<void()> tick;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    // With failStart set, nothing is recorded and false comes back, as the real timer does when
    // there is no event loop.
    bool Start(int firstMs, int periodMs, std::function<void()> tick) override {
        if (shared->failStart)
            return false;
        shared->firstMs = firstMs;
        shared->periodMs = periodMs;
        shared->tick = std::move(tick);
        shared->running = true;
        return true;
    }
    // Clears tick as well, so a stopped schedule keeps no reference into the dialog.
    void Stop() override {
        shared->running = false;
        shared->tick = nullptr;
    }
};

// Every test gets a temporary root and the UTC time zone, so the next-sync times come out the same
// on every machine.
class Monitor : public ::testing::Test {
protected:
    TempRoot root;
    ScopedTimeZone tz{"UTC"};
    FakeOwner owner;
    std::shared_ptr<FakeTimer::Shared> timer;
    std::vector<std::string> opened;
    std::vector<std::tuple<std::string, std::string, bool>> boxes;
    LONG unregisterResult = ERROR_SUCCESS;
    int unregisterCalls = 0;
    int syncDriveCalls = 0;
    // A QPointer, because the dialog may delete itself on close; the pointer then reads null
    // instead of dangling.
    QPointer<CSyncListDlg> dlg;

    void TearDown() override {
        // Deletes the dialog only if it still exists, since delete of a null pointer does nothing.
        delete dlg.data();
        GetSyncLog().Close();
    }

    // Builds a configuration whose outside pieces only record their calls. The timer's shared
    // state is kept in the fixture before the FakeTimer moves into the configuration.
    SyncMonitorConfig Config(bool withSyncDrive = true) {
        auto t = std::make_unique<FakeTimer>();
        timer = t->shared;
        SyncMonitorConfig c;
        c.programFolder = root.path() + "/bin/";
        c.timer = std::move(t);
        c.openPath = [this](const std::string& p) {
            opened.push_back(p);
            return true;
        };
        if (withSyncDrive)
            c.syncDrive = [this] { ++syncDriveCalls; };
        c.unregisterAll = [this] {
            ++unregisterCalls;
            return unregisterResult;
        };
        // Also checks that every message box is owned by the monitor window.
        c.showMessage = [this](QWidget* parent, const std::string& text, const std::string& caption,
                               bool error) {
            EXPECT_EQ(parent, dlg.data());
            boxes.emplace_back(text, caption, error);
        };
        return c;
    }

    void Open(bool withSyncDrive = true) { dlg = new CSyncListDlg(owner, Config(withSyncDrive)); }

    std::string Cell(int row, int column) {
        const QTableWidgetItem* item = dlg->List()->item(row, column);
        return item ? item->text().toStdString() : "<none>";
    }
    // The value behind a cell, stored as Qt::UserRole data: the full path where the cell shows
    // only a name. It expects the item to exist.
    std::string Value(int row, int column) {
        return dlg->List()->item(row, column)->data(Qt::UserRole).toString().toStdString();
    }
    // Fires the monitor's refresh by hand; the assertion ends the helper when no schedule is
    // running.
    void Tick() {
        ASSERT_TRUE(timer->running);
        timer->tick();
    }
};

} // namespace

// Checks a freshly opened window: caption, modeless and without a parent, five titled columns, six
// buttons and the schedule of 3000 ms, then 10000 ms.
TEST_F(Monitor, WindowHasItsCaptionColumnsButtonsAndRefreshSchedule) {
    Open();
    EXPECT_EQ(dlg->windowTitle().toStdString(), "Kestrune - Sync Monitor");
    EXPECT_FALSE(dlg->isModal());
    EXPECT_EQ(dlg->parent(), nullptr);

    const std::pair<const char*, int> columns[] = {
        {"Folder", 150}, {"Type", 80}, {"Next Sync", 70}, {"State", 200}, {"Servie Log", 110}};
    QTableWidget* list = dlg->List();
    ASSERT_EQ(list->columnCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list->horizontalHeaderItem(i)->text().toStdString(), columns[i].first);
        // At least the window's own widths; wider where a title needs it.
        EXPECT_GE(list->columnWidth(i), columns[i].second);
        // A column may grow for its title, but only up to half again its own width: for the Folder
        // column, between 150 and 225.
        EXPECT_LE(list->columnWidth(i), columns[i].second * 3 / 2);
    }
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);

    const std::pair<SyncMonitorControl, const char*> buttons[] = {
        {kStartAllButton, "Start All"},
        {kStopAllButton, "Stop All"},
        {kUnregisterAllButton, "Unregister All"},
        {kSyncDriveButton, "Sync Drive..."},
        {kLogButton, "Log"},
        {kCloseButton, "Close"}};
    for (const auto& [id, text] : buttons) {
        ASSERT_NE(dlg->Button(id), nullptr) << text;
        EXPECT_EQ(dlg->Button(id)->text().toStdString(), text);
    }
    // Exactly six push buttons, so no unlisted button exists.
    EXPECT_EQ(dlg->findChildren<QPushButton*>().size(), 6);

    EXPECT_TRUE(timer->running);
    EXPECT_EQ(timer->firstMs, 3000);
    EXPECT_EQ(timer->periodMs, 10000);
}

// The folder cell shows the last path part and keeps the whole path as its value. The next time is
// a time of day in UTC: 1261749600 is 50400 seconds past a midnight, shown as 14:00:00. A next
// time of 0 leaves the cell empty, and 1 shows 00:00:01.
TEST_F(Monitor, ListShowsEveryKindAndStateWithTheirTexts) {
    owner.Add("K:\\Mail\\Inbox", SyncServiceType::Exchange, SyncState::Running, 1261749600);
    owner.Add("K:\\Mail\\Pop", SyncServiceType::Pop3, SyncState::WaitingOk, 1261753199);
    owner.Add("\\Images", SyncServiceType::Image, SyncState::Waiting, 0);
    owner.Add("K:\\a", SyncServiceType::Pop3, SyncState::WaitingError, 1);
    owner.Add("K:\\b", SyncServiceType::Pop3, SyncState::WaitingLogonError, 1);
    owner.Add("K:\\c", SyncServiceType::Pop3, SyncState::Stopped, 1);
    Open();

    struct Row {
        const char* folder;
        const char* value;
        const char* type;
        const char* next;
        const char* state;
    };
    const Row rows[] = {
        {"Inbox", "K:\\Mail\\Inbox", "Exchange Mail", "14:00:00", "Running..."},
        {"Pop", "K:\\Mail\\Pop", "POP3 Mail", "14:59:59", "Waiting, last run Okay"},
        {"Images", "\\Images", "GImage", "", "Waiting..."},
        {"a", "K:\\a", "POP3 Mail", "00:00:01", "Waiting, last run with Error"},
        {"b", "K:\\b", "POP3 Mail", "00:00:01", "Waiting, last run with Logon Error"},
        {"c", "K:\\c", "POP3 Mail", "00:00:01", "Stopped"},
    };
    ASSERT_EQ(dlg->List()->rowCount(), 6);
    const std::string logValue = root.path() + "/bin/sync_services.log";
    for (int r = 0; r < 6; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(Cell(r, kFolderColumn), rows[r].folder);
        EXPECT_EQ(Value(r, kFolderColumn), rows[r].value);
        EXPECT_EQ(Cell(r, kTypeColumn), rows[r].type);
        EXPECT_EQ(Cell(r, kNextSyncColumn), rows[r].next);
        EXPECT_EQ(Cell(r, kStateColumn), rows[r].state);
        EXPECT_EQ(Cell(r, kLogColumn), "sync_services.log");
        EXPECT_EQ(Value(r, kLogColumn), logValue);
    }
}

// Every cell reads whole on one line at the size the window opens with:
// each column is as wide as its widest text, and the window shows them all.
TEST_F(Monitor, ColumnsAreSizedToTheirContents) {
    owner.Add("K:\\Mail\\A folder with a rather long name", SyncServiceType::Exchange,
              SyncState::WaitingLogonError, 1261749600);
    owner.Add("K:\\Pop", SyncServiceType::Pop3, SyncState::Waiting, 0);
    Open();
    // The window is shown and events are processed so that the layout and the column sizes are
    // final before anything is measured.
    dlg->show();
    QCoreApplication::processEvents();
    QTableWidget* list = dlg->List();
    EXPECT_FALSE(list->wordWrap());
    const QFontMetrics metrics(list->font());
    for (int r = 0; r < list->rowCount(); ++r)
        for (int c = 0; c < list->columnCount(); ++c) {
            const QString text = list->item(r, c)->text();
            // Strictly wider than the text's advance, so that no cell text is cut off.
            EXPECT_GT(list->columnWidth(c), metrics.horizontalAdvance(text)) << text.toStdString();
        }
    // A maximum of 0 means that the horizontal scroll bar has nowhere to go: every column fits
    // inside the window.
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "a column lies beyond the window";
    // A refresh keeps a width the user chose.
    list->setColumnWidth(kStateColumn, 400);
    Tick();
    EXPECT_EQ(list->columnWidth(kStateColumn), 400);
    dlg->hide();
}

TEST_F(Monitor, UnknownKindOrStateLeavesTheCellEmptyAndIsLogged) {
    LogCapture log(root.path());
    // The values 3 and 6 lie outside the enumerations, so the monitor has no text for them.
    auto s = owner.Add("K:\\x", static_cast<SyncServiceType>(3), SyncState::Waiting, 0);
    s->state = static_cast<SyncState>(6);
    Open();
    ASSERT_EQ(dlg->List()->rowCount(), 1);
    EXPECT_EQ(Cell(0, kTypeColumn), "");
    EXPECT_EQ(Cell(0, kStateColumn), "");
    EXPECT_TRUE(log.Has("ERROR: Unknown sync process."));
    EXPECT_TRUE(log.Has("ERROR: Unknown sync state."));
}

// Each tick rebuilds the list from GetServices: no rows, then one row, then the same row with its
// new state and next time (3600 is 01:00:00), then no rows again.
TEST_F(Monitor, EachRefreshRefillsFromTheOwnersServices) {
    Open();
    EXPECT_EQ(dlg->List()->rowCount(), 0);
    Tick(); // no services: still empty, and the schedule goes on
    EXPECT_EQ(dlg->List()->rowCount(), 0);
    EXPECT_TRUE(timer->running);

    auto s = owner.Add("K:\\Mail", SyncServiceType::Pop3, SyncState::Running, 0);
    Tick();
    ASSERT_EQ(dlg->List()->rowCount(), 1);
    EXPECT_EQ(Cell(0, kStateColumn), "Running...");

    s->state = SyncState::Stopped;
    s->next = 3600;
    Tick();
    EXPECT_EQ(Cell(0, kStateColumn), "Stopped");
    EXPECT_EQ(Cell(0, kNextSyncColumn), "01:00:00");

    owner.services.clear();
    Tick();
    EXPECT_EQ(dlg->List()->rowCount(), 0);
}

TEST_F(Monitor, RefreshThatCannotStartIsLogged) {
    LogCapture log(root.path());
    auto config = Config();
    // The fake timer refuses to start, as the real one does without an event loop; the dialog must
    // log that and still be built.
    timer->failStart = true;
    dlg = new CSyncListDlg(owner, std::move(config));
    EXPECT_TRUE(log.Has("ERROR: Sync Monitor Update Service stopped."));
}

// Each button calls only its own action, and none of them closes the monitor.
TEST_F(Monitor, StartAllStopAllAndSyncDriveActOnTheirOwners) {
    Open();
    dlg->Button(kStartAllButton)->click();
    EXPECT_EQ(owner.startups, 1);
    EXPECT_EQ(owner.shutdowns, 0);
    dlg->Button(kStopAllButton)->click();
    EXPECT_EQ(owner.shutdowns, 1);
    dlg->Button(kSyncDriveButton)->click();
    EXPECT_EQ(syncDriveCalls, 1);
    EXPECT_EQ(owner.closed, 0);
}

TEST_F(Monitor, SyncDriveWithoutAWayToTheDriveServiceDoesNothing) {
    // Leaves syncDrive empty, so the button has nothing to call.
    Open(false);
    dlg->Button(kSyncDriveButton)->click();
    EXPECT_EQ(syncDriveCalls, 0);
}

// Log opens a path only when the owner reports one and the file exists at the time of the click.
TEST_F(Monitor, LogOpensOnlyTheLogThisOwnerOpened) {
    Open();
    dlg->Button(kLogButton)->click(); // the owner opened no log
    EXPECT_TRUE(opened.empty());

    owner.logPath = root.path() + "/sync_root.log";
    dlg->Button(kLogButton)->click(); // not there (any more)
    EXPECT_TRUE(opened.empty());

    std::ofstream(owner.logPath) << "x";
    dlg->Button(kLogButton)->click();
    EXPECT_EQ(opened, std::vector<std::string>{owner.logPath});
}

TEST_F(Monitor, BrowsingOpensOnlyAnExistingFolderOnTheDriveOrTheServicesLog) {
    const std::string drive = root.path() + "/drive";
    std::filesystem::create_directories(drive + "/Mail/Inbox");
    std::ofstream(drive + "/Mail/file.txt") << "x";
    // Maps K: to the temporary drive folder and uses the Engine view of local paths, so that drive
    // paths resolve into it.
    ASSERT_TRUE(paths::DefineDosDevice(0, "K:", drive));
    paths::SetLocalPathView(paths::DriveView::Engine);

    owner.Add("K:\\Mail\\Inbox", SyncServiceType::Exchange, SyncState::Running, 0);
    owner.Add("\\Mail\\Inbox", SyncServiceType::Pop3, SyncState::Waiting, 0); // no drive yet
    owner.Add("K:\\Mail\\Gone", SyncServiceType::Pop3, SyncState::Waiting, 0);
    owner.Add("K:\\Mail\\file.txt", SyncServiceType::Pop3, SyncState::Waiting, 0);
    // Only the first row is an existing folder on a defined drive. The others have no drive
    // letter, name a missing folder, name a file, climb out of the drive with "..", or use a
    // letter that is not defined.
    owner.Add("K:\\Mail\\..\\..\\..", SyncServiceType::Pop3, SyncState::Waiting, 0);
    owner.Add("Q:\\Mail", SyncServiceType::Pop3, SyncState::Waiting, 0); // letter not defined
    Open();

    for (int r = 0; r < dlg->List()->rowCount(); ++r)
        emit dlg->List()->cellActivated(r, kFolderColumn);
    ASSERT_EQ(opened.size(), 1u);
    // The paths are compared with equivalent because the form of the opened path may differ from
    // the string built here.
    EXPECT_TRUE(std::filesystem::equivalent(opened[0], drive + "/Mail/Inbox"));

    // The other cells open nothing; the log cell only once the file is there.
    opened.clear();
    emit dlg->List()->cellActivated(0, kTypeColumn);
    emit dlg->List()->cellActivated(0, kStateColumn);
    emit dlg->List()->cellActivated(0, kLogColumn);
    EXPECT_TRUE(opened.empty());
    std::filesystem::create_directories(root.path() + "/bin");
    // The services log is created only now, so the next activation of its cell must open it.
    std::ofstream(root.path() + "/bin/sync_services.log") << "x";
    emit dlg->List()->cellActivated(0, kLogColumn);
    EXPECT_EQ(opened, std::vector<std::string>{root.path() + "/bin/sync_services.log"});
}

// A result of ERROR_SUCCESS gives the success text as a plain message. ERROR_ACCESS_DENIED, which
// is code 5, gives the failure text as an error box.
TEST_F(Monitor, UnregisterAllShowsSuccessOnlyWhenEveryAccountWentAway) {
    Open();
    dlg->Button(kUnregisterAllButton)->click();
    EXPECT_EQ(unregisterCalls, 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::make_tuple(std::string("Sucessfully Unregistered All Sync Processes"),
                                        std::string("Kestrune Sync Monitor"), false));

    unregisterResult = ERROR_ACCESS_DENIED;
    dlg->Button(kUnregisterAllButton)->click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(std::get<0>(boxes[1]), "Not all sync processes could be unregistered (error 5).");
    EXPECT_EQ(std::get<1>(boxes[1]), "Kestrune Sync Monitor");
    EXPECT_TRUE(std::get<2>(boxes[1]));
    // The running services are left alone.
    EXPECT_EQ(owner.shutdowns, 0);
}

TEST_F(Monitor, CloseButtonCloseBoxAndEscapeEachCloseOnceAndStopTheRefresh) {
    // Opens a new window for each of the three ways to close it: the Close button, close() (the
    // close box) and reject() (Escape).
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        owner.closed = 0;
        Open();
        dlg->show();
        auto t = timer;
        if (way == 0)
            dlg->Button(kCloseButton)->click();
        else if (way == 1)
            dlg->close();
        else
            dlg->reject();
        EXPECT_EQ(owner.closed, 1);
        EXPECT_FALSE(t->running);
        EXPECT_FALSE(dlg->isVisible());
        // The window goes once control is back in the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dlg.isNull());
        // Still one call after the deletion: the destructor does not tell the owner a second time.
        EXPECT_EQ(owner.closed, 1);
    }
}

// When the owner deletes the window itself, the refresh stops, but MonitorClosed is not called.
TEST_F(Monitor, OwnerDestroyingTheWindowIsNotToldItClosed) {
    Open();
    dlg->show();
    auto t = timer;
    delete dlg.data();
    EXPECT_EQ(owner.closed, 0);
    EXPECT_FALSE(t->running);
}

// Exercises the real Qt timer with a first delay of 1 ms and a period of 5 ms. It waits up to
// about 5000 spins for three ticks, then checks that no tick arrives in the 30 ms after Stop.
TEST(MonitorTimer, QtTimerTicksFirstAfterTheFirstDelayThenEveryPeriod) {
    auto timer = MakeQtRefreshTimer();
    int ticks = 0;
    ASSERT_TRUE(timer->Start(1, 5, [&] { ++ticks; }));
    auto spin = [](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    for (int i = 0; i < 5000 && ticks < 3; ++i)
        spin(1);
    EXPECT_GE(ticks, 3);
    timer->Stop();
    const int atStop = ticks;
    spin(30);
    EXPECT_EQ(ticks, atStop);
}
