/*
 * Carries out the service host's calls that reach past the main window: reading the Drive setting
 * of the current user, building the phone driver on the host's timer service, and showing an error
 * box without waiting for it.
 */
#include "kestrune/app/program/ProgramServiceHost.h"

#include "kestrune/core/driver/SetDriveEncoding.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/status/ErrorBox.h"
#include "kestrune/phone/nokdriver/CNokFileDeviceDriver.h"

namespace kestrune::program {

bool ProgramServiceHost::ReadDrive(std::string& drive) {
    return SUCCEEDED(CSystemProperties::Instance().GetDrive(drive, HKEY_CURRENT_USER));
}

std::unique_ptr<CFileDeviceDriver> ProgramServiceHost::CreateDriver(IConnectionDisplay* display,
                                                                    char letter) {
    // The driver gets the host's timer service and the LockRefresh value read from the settings.
    NokDriverOptions options;
    options.Services.Timers = &timers_;
    options.Services.ReadLockRefresh = LockRefreshFromSettings();
    return CNokFileDeviceDriver::Create(display, letter, std::move(options));
}

void ProgramServiceHost::ShowErrorBox(const std::string& text) {
    ShowErrorTextAsync(text.c_str());
}

} // namespace kestrune::program
