/*
 * Hands work to the Qt application's thread and blocks until it has run.
 */
#include "kestrunempipe/service/MainThread.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>

namespace kestrune::mpipe {

void RunOnMainThread(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    // The blocking connection makes the caller wait, so capturing work by reference stays valid
    // while the lambda runs.
    QMetaObject::invokeMethod(
        app, [&work] { work(); }, Qt::BlockingQueuedConnection);
}

bool CanShowWindows() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace kestrune::mpipe
