#include "program/ProgramServiceHost.h"

#include "log/CApplicationLog.h"
#include "nokdriver/CNokFileDeviceDriver.h"
#include "settings/CSystemProperties.h"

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
