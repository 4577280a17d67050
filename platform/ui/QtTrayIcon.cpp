/*
 * Implements ITrayIcon over a QSystemTrayIcon held in a shared State. Each change method wraps its
 * edit in a lambda, and Post queues that lambda on the GUI thread. The lambda captures the State
 * shared_ptr, so the State outlives this object until the change runs. The change is skipped once
 * the QPointer reports the icon gone. The click connection holds only a weak_ptr, so it never
 * keeps the State alive by itself.
 */
#include "platform/ui/QtTrayIcon.h"

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include "platform/ui/GuiThread.h"

namespace kestrune::ui {

struct QtTrayIcon::State {
    IconProvider icons;
    QPointer<QSystemTrayIcon> icon; // touched on the GUI thread only
    std::function<void()> onClick;
};

namespace {

QSystemTrayIcon::MessageIcon BalloonIcon(DWORD infoFlags) {
    // Only the two low bits pick the kind: NIIF_INFO, NIIF_WARNING and NIIF_ERROR are 1 to 3, and
    // 0 falls to NoIcon.
    switch (infoFlags & 0x3) {
    case NIIF_INFO:
        return QSystemTrayIcon::Information;
    case NIIF_WARNING:
        return QSystemTrayIcon::Warning;
    case NIIF_ERROR:
        return QSystemTrayIcon::Critical;
    default:
        return QSystemTrayIcon::NoIcon;
    }
}

} // namespace

QtTrayIcon::QtTrayIcon(IconProvider icons) : state_(std::make_shared<State>()) {
    state_->icons = std::move(icons);
    // Made without a parent, so the destructor has to free it.
    state_->icon = new QSystemTrayIcon();
    std::weak_ptr<State> weak = state_;
    QObject::connect(state_->icon, &QSystemTrayIcon::activated,
                     [weak](QSystemTrayIcon::ActivationReason reason) {
                         auto state = weak.lock();
                         // Trigger is the single left click; double and context clicks are ignored
                         // here.
                         if (state && reason == QSystemTrayIcon::Trigger && state->onClick)
                             state->onClick();
                     });
}

// Direct deletion happens only on the GUI thread, which owns the object; from elsewhere
// deleteLater leaves the deletion to the event loop.
QtTrayIcon::~QtTrayIcon() {
    if (state_->icon.isNull())
        return;
    if (IsGuiThread())
        delete state_->icon.data();
    else
        state_->icon->deleteLater();
}

bool QtTrayIcon::IsTrayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool QtTrayIcon::Post(std::function<void(QSystemTrayIcon&)> change) {
    // Returns false, and the change is dropped, when there is no application.
    return PostToGuiThread([state = state_, change = std::move(change)] {
        if (!state->icon.isNull())
            change(*state->icon);
    });
}

bool QtTrayIcon::Add(int iconId, const std::string& tip) {
    auto state = state_;
    return Post([state, iconId, tip](QSystemTrayIcon& icon) {
        // The provider is called on the GUI thread when the change runs, not on the thread that
        // called Add.
        icon.setIcon(state->icons(iconId));
        icon.setToolTip(QString::fromStdString(tip));
        icon.show();
    });
}

bool QtTrayIcon::SetIcon(int iconId) {
    auto state = state_;
    return Post([state, iconId](QSystemTrayIcon& icon) { icon.setIcon(state->icons(iconId)); });
}

bool QtTrayIcon::SetIconAndTip(int iconId, const std::string& tip) {
    auto state = state_;
    return Post([state, iconId, tip](QSystemTrayIcon& icon) {
        icon.setIcon(state->icons(iconId));
        icon.setToolTip(QString::fromStdString(tip));
    });
}

bool QtTrayIcon::SetTip(const std::string& tip) {
    return Post([tip](QSystemTrayIcon& icon) { icon.setToolTip(QString::fromStdString(tip)); });
}

bool QtTrayIcon::ShowBalloon(const std::string& text, const std::string& title, DWORD infoFlags,
                             DWORD timeoutMs) {
    return Post([text, title, infoFlags, timeoutMs](QSystemTrayIcon& icon) {
        icon.showMessage(QString::fromStdString(title), QString::fromStdString(text),
                         BalloonIcon(infoFlags), static_cast<int>(timeoutMs));
    });
}

bool QtTrayIcon::Remove() {
    // Hides rather than deletes, so a later Add shows the same object again.
    return Post([](QSystemTrayIcon& icon) { icon.hide(); });
}

void QtTrayIcon::SetContextMenu(QMenu* menu) {
    // Runs on the calling thread, unlike the posted changes, so it is GUI-thread only; the menu is
    // not owned.
    if (!state_->icon.isNull())
        state_->icon->setContextMenu(menu);
}

void QtTrayIcon::SetClickHandler(std::function<void()> onClick) {
    // The activated handler reads this on the GUI thread without a lock, so set it there.
    state_->onClick = std::move(onClick);
}

void QtTrayIcon::SetTaskbarCreatedHandler(std::function<void()>) {
    // QSystemTrayIcon adds the icon again by itself.
}

} // namespace kestrune::ui
