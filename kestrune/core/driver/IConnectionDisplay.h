#pragma once
// Where the driver link and the phone link report the connection state to
// the user: the tray window implements it, tests use a recording fake.
#include "kestrune/core/log/CAbstractObject.h"
#include "platform/win/WinTypes.h"

#include <string>

namespace kestrune {

class IConnectionDisplay : public CAbstractObject {
public:
    virtual void SetConnected() = 0;
    virtual void SetDisconnected() = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual BOOL IsBusy() = 0;
    virtual void SetBusy(BOOL busy) = 0;
    // A balloon with the text; infoFlags as the notification icon takes them.
    virtual void ShowBalloon(const std::string& text, DWORD infoFlags, DWORD timeoutMs) = 0;
    // The main window (an opaque handle).
    virtual void* GetWindow() = 0;
    // Asks the user-interface thread to restart the file-system service.
    virtual void RequestRestart() = 0;
};

} // namespace kestrune
