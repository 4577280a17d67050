/*
 * Builds MainDlgServices wired to fakes. Each callback records what it was asked into vectors, and
 * the shared ones are guarded by mutex_ because the window may call them off the test thread. The
 * clock reads the atomic now_, in seconds, and Wait returns true at once without sleeping.
 * RunRefreshThread is false, so tests drive passes by calling UpdateTrayStatus and OnPeriodicCheck
 * themselves. Make builds the window and runs OnInitDialog.
 */
#pragma once
// The tray window's test setting: the Qt window tests' base (settings root,
// Qt application, message boxes, log) with a recording tray icon, a fake
// service, drive image and mail feed, and a clock the test moves.
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrune/app/dialogs/testing/FakeDriveImage.h"
#include "kestrune/app/dialogs/testing/QtDialogTest.h"
#include "kestrune/app/tray/CMainDlg.h"
#include "kestrune/app/tray/testing/FakeServiceControl.h"
#include "platform/ui/testing/RecordingTrayIcon.h"

namespace kestrune::testing {

class TrayTest : public QtDialogTest {
protected:
    void TearDown() override {
        // The window is destroyed before the base tears down the Qt application and settings it
        // uses.
        dialog_.reset();
        QtDialogTest::TearDown();
    }

    MainDlgServices Services() {
        MainDlgServices s;
        s.Service = &service_;
        s.Image = &image_;
        s.MailFeed = &mail_;
        s.Tray = tray_;
        s.Clock = [this] { return now_.load(); };
        // Returning true reads as "waited the full time while still running", so callers go on as
        // after a real wait.
        s.Wait = [this](int ms) {
            std::lock_guard lock(mutex_);
            waits_.push_back(ms);
            return true;
        };
        // A null driver records "setting", a real one records "driver".
        s.OpenDrive = [this](CFileDeviceDriver* driver) {
            std::lock_guard lock(mutex_);
            opened_.push_back(driver != nullptr ? "driver" : "setting");
        };
        s.StartConnectionManager = [this] {
            std::lock_guard lock(mutex_);
            opened_.push_back("connection manager");
        };
        s.OpenUrl = [this](const std::string& url) {
            std::lock_guard lock(mutex_);
            opened_.push_back(url);
        };
        s.SetDriveEncoding = [](const std::string&) { return TRUE; };
        // Records whether it ran on the Qt GUI thread. An empty addDriveAnswer_ returns 2 and
        // leaves drive untouched. Otherwise the answer is written back, the image is mounted on
        // its first letter and 0 is returned.
        s.RunAddDriveDialog = [this](std::string& drive) {
            addDriveOnGui_.push_back(QThread::currentThread() == qApp->thread());
            if (addDriveAnswer_.empty())
                return 2;
            drive = addDriveAnswer_;
            image_.MountImage("/images/kestrune.img", drive[0]);
            return 0;
        };
        s.Quit = [this](int code) { quitCodes_.push_back(code); };
        s.RunRefreshThread = false;
        return s;
    }

    CMainDlg& Make() {
        dialog_ = std::make_unique<CMainDlg>(Services());
        dialog_->OnInitDialog();
        return *dialog_;
    }

    std::vector<std::string> Opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    std::vector<int> Waits() {
        std::lock_guard lock(mutex_);
        return waits_;
    }
    std::shared_ptr<ui::testing::RecordingTrayIcon> tray_ =
        std::make_shared<ui::testing::RecordingTrayIcon>();
    FakeServiceControl service_;
    FakeDriveImage image_;
    RecordingMailFeed mail_;
    std::atomic<std::int64_t> now_{1'000'000'000};
    std::mutex mutex_;
    std::vector<int> waits_;
    std::vector<std::string> opened_;
    std::vector<bool> addDriveOnGui_;
    std::string addDriveAnswer_;
    std::vector<int> quitCodes_;
    std::unique_ptr<CMainDlg> dialog_;
};

} // namespace kestrune::testing
