/*
 * Runs every tray change under mutex_ and cuts texts to the icon record's UTF-16 limits before
 * they reach the port. installed_ turns true only after a successful Add and false on RemoveIcon,
 * so a remove before any add asks nothing of the port.
 */
#include "platform/ui/TrayIcon.h"

#include "platform/win/Utf.h"

namespace kestrune::ui {

CTrayIconRecord::CTrayIconRecord(std::shared_ptr<ITrayIcon> port) : port_(std::move(port)) {}

bool CTrayIconRecord::AddIcon(int iconId, const std::string& tip) {
    std::lock_guard lock(mutex_);
    const bool ok = port_->Add(iconId, CutToUtf16Units(tip, kMaxTipUnits));
    // A failed Add leaves the earlier flag as it was.
    if (ok)
        installed_ = true;
    return ok;
}

bool CTrayIconRecord::ChangeIcon(int iconId) {
    std::lock_guard lock(mutex_);
    return port_->SetIcon(iconId);
}

bool CTrayIconRecord::ChangeIconAndTip(int iconId, const std::string& tip) {
    std::lock_guard lock(mutex_);
    return port_->SetIconAndTip(iconId, CutToUtf16Units(tip, kMaxTipUnits));
}

bool CTrayIconRecord::SetTip(const std::string& tip) {
    std::lock_guard lock(mutex_);
    return port_->SetTip(CutToUtf16Units(tip, kMaxTipUnits));
}

bool CTrayIconRecord::ShowBalloon(const std::string& text, const std::string& title,
                                  DWORD infoFlags, DWORD timeoutMs) {
    std::lock_guard lock(mutex_);
    return port_->ShowBalloon(CutToUtf16Units(text, kMaxBalloonTextUnits),
                              CutToUtf16Units(title, kMaxBalloonTitleUnits), infoFlags, timeoutMs);
}

bool CTrayIconRecord::RemoveIcon() {
    std::lock_guard lock(mutex_);
    if (!installed_)
        return false;
    // Cleared before the port call, so the icon counts as gone even if Remove fails.
    installed_ = false;
    return port_->Remove();
}

bool CTrayIconRecord::IsInstalled() const {
    std::lock_guard lock(mutex_);
    return installed_;
}

} // namespace kestrune::ui
