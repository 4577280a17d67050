/*
 * Forwards the module's main-window calls to the attached tray window; before Attach or after
 * Release, each call answers false or does nothing.
 */
#include "kestrune/app/program/TrayMainWindow.h"

#include "kestrune/core/log/CApplicationLog.h"

namespace kestrune::program {

bool TrayMainWindow::CreateMainWindow() {
    // With no attached dialog, or when its initialisation fails, the start-up gets false.
    if (!dialog_ || !dialog_->OnInitDialog())
        return false;
    if (!trayAvailable_)
        CApplicationLog::Instance().Write(
            "SYSTEM: The desktop shows no system tray; Kestrune runs without its tray icon.");
    return true;
}

BOOL TrayMainWindow::IsDriveMounted(std::string& drive) {
    return dialog_ ? dialog_->IsDriveMounted(drive) : FALSE;
}

BOOL TrayMainWindow::AssignDrive() {
    return dialog_ ? dialog_->AssignDrive() : FALSE;
}

void TrayMainWindow::StopRefreshThread() {
    if (dialog_)
        dialog_->StopRefreshThread();
}

} // namespace kestrune::program
