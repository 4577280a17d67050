/*
 * CreateMainWindow makes this object the application log's receiver, so log text goes to standard
 * error. The destructor clears the receiver only if that registration happened; the drive checks
 * call the stored-drive functions directly.
 */
#include "kestrune/app/program/HeadlessMainWindow.h"

#include "kestrune/app/mount/StoredDrive.h"
#include "kestrune/core/log/CApplicationLog.h"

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
    return IsStoredDriveMounted(drive);
}

BOOL HeadlessMainWindow::AssignDrive() {
    return MountStoredDrive();
}

void HeadlessMainWindow::Receive(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

} // namespace kestrune::program
