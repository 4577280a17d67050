#pragma once
// The kestrune program run inside a test process, as a user meets it: its
// real start, event loop and exit on this thread (offscreen, on a private
// bus), a simulated phone behind the drive K: (kestrunefsd in front of a
// backing folder), and a helper thread that acts as the user: it runs shell
// commands against the drive and works the windows on the GUI thread.
// Every process started here is ended by its id, every mount undone.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/bus/testing/PrivateBus.h"
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/paths/testing/TempRoot.h"

namespace kestrune {
class CMainDlg;
}

namespace kestrune::program::testing {

class InProcessProgram : public ::testing::Test {
protected:
    static constexpr const char* kSerial = "WIN-0001";
    static constexpr const char* kPhoneName = "Test Phone";

    void SetUp() override;
    void TearDown() override;

    // A user setting of the program, written before it starts.
    void SetDword(const std::string& name, unsigned value);

    // Runs the program (with args after its name) until it ends while user()
    // runs on a helper thread (which must make it end); the program's exit
    // code. The helper is joined before this returns.
    int Run(const std::function<void()>& user, const std::vector<std::string>& args = {});

    // --- for user() ---
    // Set once the user asked the program to end (so Run does not).
    std::atomic<bool> exitAsked_{false};
    // Set once the program ended (before the helper is joined).
    std::atomic<bool> programEnded_{false};
    // Runs fn on the GUI thread and waits for it (at most 30 s).
    void OnGui(const std::function<void()>& fn);
    // Waits (at most timeout) until find() on the GUI thread gives a widget,
    // also while the program still makes its application.
    QWidget* WaitForWindow(const std::function<QWidget*()>& find,
                           std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The program's tray window; call on the GUI thread.
    static CMainDlg& Main();
    // A path on the drive, in the backing folder, on the phone's memory.
    std::string M(const std::string& rel) const;
    std::string B(const std::string& rel) const;
    std::string Ph(const std::string& rel) const;
    // Lists the phone's folder on the drive until the engine served it.
    void WaitServed();
    // The phone's fault rules (kestrune-phone's form).
    void Faults(const std::string& rules);

    paths::testing::TempRoot root_;
    bus::testing::PrivateBus bus_;
    fsd::testing::FsdDaemonProcess filter_;
    std::string backing_, mount_, phone_;
    bool skipped_ = false;
};

// The first visible top-level widget of type W for which match holds.
template <class W> W* VisibleWindow(const std::function<bool(W*)>& match) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* t = dynamic_cast<W*>(w);
        if (t != nullptr && t->isVisible() && match(t))
            return t;
    }
    return nullptr;
}

} // namespace kestrune::program::testing
