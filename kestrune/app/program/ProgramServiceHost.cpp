#include "kestrune/app/program/ProgramServiceHost.h"

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/phone/nokdriver/CNokFileDeviceDriver.h"

#include <cstdio>

namespace kestrune::program {

bool ProgramServiceHost::ReadDrive(std::string& drive) {
    return SUCCEEDED(CSystemProperties::Instance().GetDrive(drive, HKEY_CURRENT_USER));
}

std::unique_ptr<CFileDeviceDriver> ProgramServiceHost::CreateDriver(IConnectionDisplay* display,
                                                                    char letter) {
    return CNokFileDeviceDriver::Create(display, letter);
}

void ProgramServiceHost::ShowErrorBox(const std::string& text) {
    std::fprintf(stderr, "Kestrune: %s\n", text.c_str());
}

} // namespace kestrune::program
