#pragma once
// The program's main window for the start-up: the tray window (CMainDlg)
// behind the module's view of it. Where the desktop shows no system tray
// the window says so once in the log and goes on without its icon.
#include <memory>

#include "kestrune/app/startup/ModuleParts.h"
#include "kestrune/app/tray/CMainDlg.h"

namespace kestrune::program {

class TrayMainWindow : public startup::IMainWindow {
public:
    explicit TrayMainWindow(bool trayAvailable) : trayAvailable_(trayAvailable) {}

    // The tray window, made once its services exist.
    void Attach(std::unique_ptr<CMainDlg> dialog) { dialog_ = std::move(dialog); }
    CMainDlg* Dialog() const { return dialog_.get(); }
    // Frees the tray window (its refresh thread stops, its icon goes).
    void Release() { dialog_.reset(); }

    bool CreateMainWindow() override;
    IConnectionDisplay* GetConnectionDisplay() override { return dialog_.get(); }
    BOOL IsDriveMounted(std::string& drive) override;
    BOOL AssignDrive() override;
    void StopRefreshThread() override;

private:
    bool trayAvailable_;
    std::unique_ptr<CMainDlg> dialog_;
};

} // namespace kestrune::program
