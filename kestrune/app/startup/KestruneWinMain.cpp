/*
 * Picks the kind of start from the command line and runs the process steps that kind needs before
 * handing over to the module.
 */
#include "kestrune/app/startup/KestruneWinMain.h"

#include "kestrune/app/startup/CommandLine.h"

namespace kestrune::startup {

int KestruneWinMain(const std::string& commandLine, IProcessSteps& steps) {
    switch (ClassifyCommandLine(commandLine)) {
    case StartKind::CreateImage:
        return steps.CreateImage();
    case StartKind::FullStart:
        steps.EnableLogWhenStartup();
        steps.Log("SYSTEM: Kestrune is starting...");
        // A failed service start is only logged, and the main dialog is still made.
        if (!steps.StartDriverServices())
            steps.Log("SYSTEM: Cannot start core file system services. In case of a just done "
                      "installation, try to reboot your system or contact your system "
                      "administrator.");
        steps.MakeMainDialog();
        if (!steps.AcquireSemaphore())
            return 0;
        break;
    case StartKind::ModuleOnly:
        break;
    }
    return static_cast<int>(steps.Module().WinMain(commandLine));
}

} // namespace kestrune::startup
