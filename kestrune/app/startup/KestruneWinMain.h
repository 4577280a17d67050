#pragma once
// kestrune's entry after the crash-dump handler: the dispatch on the
// command line and the steps of a full start before the module runs.
#include "kestrune/app/startup/CRozazurAzuvAvaModule.h"
#include "platform/win/WinTypes.h"

#include <string>

namespace kestrune::startup {

class IProcessSteps {
public:
    virtual ~IProcessSteps() = default;
    // "-CreateImage": resets the user's settings, creates the drive image;
    // the process's exit code.
    virtual int CreateImage() = 0;
    // Before the start line: logging switched on when LogWhenStartup says so.
    virtual void EnableLogWhenStartup() = 0;
    virtual void Log(const char* line) = 0;
    virtual BOOL StartDriverServices() = 0;
    // Builds the main window object (its window is made later).
    virtual IMainWindow* MakeMainDialog() = 0;
    // The single-instance guard, without waiting.
    virtual BOOL AcquireSemaphore() = 0;
    // The module for the start; built after the steps above.
    virtual CRozazurAzuvAvaModule& Module() = 0;
};

// The process's exit code.
int KestruneWinMain(const std::string& commandLine, IProcessSteps& steps);

} // namespace kestrune::startup
