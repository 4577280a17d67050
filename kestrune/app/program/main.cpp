// kestrune: the desktop drive service (tray, engine, bus server); see KestruneProgram.h.
// Run by the user at log-in: kestrune [-CreateImage | RegServer | UnregServer].
#include "common/crashdump/CrashDumpHandler.h"
#include "kestrune/app/program/KestruneProgram.h"

int main(int argc, char** argv) {
    kestrune::InstallCrashDumpHandler(kestrune::kKestruneCrashDump);
    return kestrune::program::RunKestrune(argc, argv);
}
