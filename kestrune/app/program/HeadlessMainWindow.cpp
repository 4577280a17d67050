#include "kestrune/app/program/HeadlessMainWindow.h"

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "platform/paths/DosDevices.h"

#include <cstdio>

namespace kestrune::program {

HeadlessMainWindow::~HeadlessMainWindow() {
    if (receiving_)
        CApplicationLog::Instance().SetReceiver(nullptr);
}

bool HeadlessMainWindow::CreateMainWindow() {
    CApplicationLog::Instance().SetReceiver(this);
    receiving_ = true;
    return true;
}

BOOL HeadlessMainWindow::IsDriveMounted(std::string& drive) {
    std::string value;
    if (FAILED(CSystemProperties::Instance().GetDrive(value, HKEY_CURRENT_USER)))
        return FALSE;
    drive = value;
    return !value.empty() && paths::QueryDosDevice(std::string{value[0], ':'}) ? TRUE : FALSE;
}

void HeadlessMainWindow::Receive(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

} // namespace kestrune::program
