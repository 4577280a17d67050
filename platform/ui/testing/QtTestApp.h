#pragma once
// The Qt application of a test program: made once, on the offscreen
// platform unless the environment names another, and kept until the
// program ends.
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace kestrune::ui::testing {

// Defined beside the leak checker's suppressions, so they come along.
void LinkQtTestSupport();

inline QApplication& EnsureQtApplication() {
    LinkQtTestSupport();
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "kestrune-test";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        a->setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

// Runs everything posted to the GUI thread so far (and what that posts).
inline void ProcessGuiEvents() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Objects freed with deleteLater go too.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Serves GUI events until done() holds or the time limit passes (a guard
// against a hang, never a timed wait the test relies on). Returns done().
inline bool ProcessGuiEventsUntil(const std::function<bool()>& done,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::yield();
    }
    return true;
}

// The application's top-level windows of type W.
template <class W> std::vector<W*> TopLevelWindows() {
    std::vector<W*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = dynamic_cast<W*>(w))
            found.push_back(t);
    return found;
}

} // namespace kestrune::ui::testing
