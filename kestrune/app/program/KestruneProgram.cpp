#include "kestrune/app/program/KestruneProgram.h"

#include "kestrune/app/mount/DriveNotices.h"
#include "kestrune/app/program/ProgramProcess.h"
#include "kestrune/app/program/ProgramUsage.h"
#include "kestrune/app/program/QuitSignals.h"
#include "kestrune/app/startup/CommandLine.h"
#include "kestrune/app/startup/KestruneWinMain.h"
#include "platform/win/HResult.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::program {

namespace {

// A registration that fails says so: its exit code alone is easily missed.
void ReportRegistrationFailure(const std::string& line, startup::StartKind kind, int code) {
    const startup::RegistrationWord word = startup::ScanRegistrationWord(line);
    if (kind != startup::StartKind::ModuleOnly || word == startup::RegistrationWord::None ||
        SUCCEEDED(static_cast<HRESULT>(code)))
        return;
    std::fprintf(stderr, "kestrune: %s failed (0x%08X)\n",
                 word == startup::RegistrationWord::RegServer ? "RegServer" : "UnregServer",
                 static_cast<unsigned>(code));
}

} // namespace

int RunKestrune(int argc, char** argv) {
    const std::string line =
        startup::JoinCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (ClassifyUsage(line)) {
    case UsageRequest::Help:
        std::fputs(KestruneUsage(), stdout);
        return 0;
    case UsageRequest::Unknown:
        // Such a line starts nothing: the module would end it with E_FAIL.
        std::fprintf(stderr, "kestrune: unknown command line: %s\n%s", line.c_str(),
                     KestruneUsage());
        return static_cast<int>(E_FAIL);
    case UsageRequest::None:
        break;
    }
    // A full start takes the quit signals from its first step on.
    const startup::StartKind kind = startup::ClassifyCommandLine(line);
    if (kind == startup::StartKind::FullStart)
        CatchQuitSignals();
    // Drives this process makes or removes are announced on the session bus.
    std::optional<DriveNotices> notices;
    if (kind != startup::StartKind::ModuleOnly)
        notices.emplace();
    ProgramProcess process(argc, argv);
    const int code = startup::KestruneWinMain(line, process);
    ReportRegistrationFailure(line, kind, code);
    return code;
}

} // namespace kestrune::program
