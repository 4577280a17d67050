/*
 * Stands in for a tray by keeping the icon's current state and a text log of each change, all
 * under mutex_. The port methods update that state and append a log line through Record. Click,
 * OpenMenu and RestartTaskbar play the user and the tray host by calling what was registered
 * through the GUI-thread setters.
 */
#include "platform/ui/testing/RecordingTrayIcon.h"

#include <QMenu>

namespace kestrune::ui::testing {

// Appends without locking; every caller already holds mutex_.
void RecordingTrayIcon::Record(std::string call) {
    calls_.push_back(std::move(call));
}

bool RecordingTrayIcon::Add(int iconId, const std::string& tip) {
    std::lock_guard lock(mutex_);
    visible_ = true;
    icon_ = iconId;
    tip_ = tip;
    Record("add " + std::to_string(iconId) + " " + tip);
    return true;
}

bool RecordingTrayIcon::SetIcon(int iconId) {
    std::lock_guard lock(mutex_);
    icon_ = iconId;
    Record("icon " + std::to_string(iconId));
    return true;
}

bool RecordingTrayIcon::SetIconAndTip(int iconId, const std::string& tip) {
    std::lock_guard lock(mutex_);
    icon_ = iconId;
    tip_ = tip;
    Record("icontip " + std::to_string(iconId) + " " + tip);
    return true;
}

bool RecordingTrayIcon::SetTip(const std::string& tip) {
    std::lock_guard lock(mutex_);
    tip_ = tip;
    Record("tip " + tip);
    return true;
}

bool RecordingTrayIcon::ShowBalloon(const std::string& text, const std::string& title,
                                    DWORD infoFlags, DWORD timeoutMs) {
    std::lock_guard lock(mutex_);
    // The full balloon is kept here; the log line has only the title and text.
    balloons_.push_back({text, title, infoFlags, timeoutMs});
    Record("balloon " + title + "|" + text);
    return true;
}

bool RecordingTrayIcon::Remove() {
    std::lock_guard lock(mutex_);
    // icon_ and tip_ stay, so they still show the last values after removal.
    visible_ = false;
    Record("remove");
    return true;
}

void RecordingTrayIcon::SetContextMenu(QMenu* menu) {
    std::lock_guard lock(mutex_);
    menu_ = menu;
}

void RecordingTrayIcon::SetClickHandler(std::function<void()> onClick) {
    std::lock_guard lock(mutex_);
    onClick_ = std::move(onClick);
}

void RecordingTrayIcon::SetTaskbarCreatedHandler(std::function<void()> onCreated) {
    std::lock_guard lock(mutex_);
    onCreated_ = std::move(onCreated);
}

bool RecordingTrayIcon::Visible() const {
    std::lock_guard lock(mutex_);
    return visible_;
}

int RecordingTrayIcon::Icon() const {
    std::lock_guard lock(mutex_);
    return icon_;
}

std::string RecordingTrayIcon::Tip() const {
    std::lock_guard lock(mutex_);
    return tip_;
}

std::vector<RecordingTrayIcon::Balloon> RecordingTrayIcon::Balloons() const {
    std::lock_guard lock(mutex_);
    return balloons_;
}

std::vector<std::string> RecordingTrayIcon::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void RecordingTrayIcon::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void RecordingTrayIcon::Click() {
    std::function<void()> f;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and called outside it, since the handler may call Add or SetIcon,
        // which lock mutex_ again.
        f = onClick_;
    }
    if (f)
        f();
}

QMenu* RecordingTrayIcon::OpenMenu() {
    QMenu* menu;
    {
        std::lock_guard lock(mutex_);
        menu = menu_;
    }
    // Only the aboutToShow signal fires and the menu is never shown, so its handler can fill it
    // and the test can read its actions.
    if (menu)
        emit menu->aboutToShow();
    return menu;
}

void RecordingTrayIcon::RestartTaskbar() {
    std::function<void()> f;
    {
        std::lock_guard lock(mutex_);
        f = onCreated_;
    }
    // With no handler set this does nothing, as with a tray that adds its icon again by itself.
    if (f)
        f();
}

} // namespace kestrune::ui::testing
