#pragma once
// The main window of a kestrune built without the tray: no window and no
// icon. What the tray would show goes to standard output (one line each),
// the application log to standard error. The drive is mounted when the
// Drive setting names a letter whose drive is there; without the add-drive
// dialog only the stored drive can be mounted (MountWhenStartup set).
#include "kestrune/app/engine/HeadlessDisplay.h"
#include "kestrune/app/startup/ModuleParts.h"
#include "kestrune/core/log/ILogReceiver.h"

namespace kestrune::program {

class HeadlessMainWindow : public startup::IMainWindow, private ILogReceiver {
public:
    HeadlessMainWindow() = default;
    ~HeadlessMainWindow() override;

    bool CreateMainWindow() override;
    IConnectionDisplay* GetConnectionDisplay() override { return &display_; }
    BOOL IsDriveMounted(std::string& drive) override;
    BOOL AssignDrive() override;
    void StopRefreshThread() override {}

private:
    void Receive(const char* text) override;

    engine::HeadlessDisplay display_;
    bool receiving_ = false;
};

} // namespace kestrune::program
