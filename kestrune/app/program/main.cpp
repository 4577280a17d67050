// kestrune: the drive service of the desktop. See KestruneProgram.h.
#include "common/crashdump/CrashDumpHandler.h"
#include "kestrune/app/program/KestruneProgram.h"

int main(int argc, char** argv) {
    kestrune::InstallCrashDumpHandler(kestrune::kKestruneCrashDump);
    return kestrune::program::RunKestrune(argc, argv);
}
