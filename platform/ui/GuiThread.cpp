#include "platform/ui/GuiThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <cstdio>
#include <exception>
#include <thread>

namespace kestrune::ui {

bool IsGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

bool PostToGuiThread(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || !fn)
        return false;
    return QMetaObject::invokeMethod(
        app,
        [fn = std::move(fn)] {
            // A failing piece of GUI work must not end the event loop; the
            // program's error output says why it failed.
            try {
                fn();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "GUI work failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "GUI work failed\n");
            }
        },
        Qt::QueuedConnection);
}

void RunWithLocalEventLoop(const std::function<void()>& work) {
    if (!IsGuiThread()) {
        work();
        return;
    }
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread helper([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued, so it runs inside exec() even when posted before it starts.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace kestrune::ui
