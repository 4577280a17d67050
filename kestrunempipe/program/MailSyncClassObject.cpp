/*
 * Forwards each bus call, on the main thread, to a MailSyncService that the factory makes on first
 * use. Released queues its destruction behind the calls already handed over, and the destructor
 * destroys any object still alive.
 */
#include "kestrunempipe/program/MailSyncClassObject.h"

#include "kestrunempipe/service/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kestrune::mpipe {

MailSyncClassObject::MailSyncClassObject(Factory factory) : factory_(std::move(factory)) {}

MailSyncClassObject::~MailSyncClassObject() {
    // RunOnMainThread waits until this has run, so the object is gone before factory_ and object_
    // are destroyed.
    RunOnMainThread([this] { Destroy(); });
}

// The factory runs only when no object lives, so after Destroy the next call makes a new object.
MailSyncService& MailSyncClassObject::Made() {
    if (!object_)
        object_ = factory_();
    return *object_;
}

HRESULT MailSyncClassObject::Startup() {
    RunOnMainThread([this] { Made().Startup(); });
    return S_OK;
}

HRESULT MailSyncClassObject::Shutdown() {
    RunOnMainThread([this] { Made().Shutdown(); });
    return S_OK;
}

HRESULT MailSyncClassObject::LaunchMonitor() {
    RunOnMainThread([this] { Made().LaunchMonitor(); });
    return S_OK;
}

void MailSyncClassObject::Released() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        // Without an application object there is no event loop to queue on, so the object is
        // destroyed at once.
        Destroy();
        return;
    }
    // Queued behind the calls already handed to the main thread, ahead of
    // those of a client that comes later.
    QMetaObject::invokeMethod(
        app, [this] { Destroy(); }, Qt::QueuedConnection);
}

void MailSyncClassObject::Destroy() {
    object_.reset();
}

} // namespace kestrune::mpipe
