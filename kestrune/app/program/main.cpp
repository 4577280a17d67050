// kestrune: the drive service of the desktop. See KestruneProgram.h.
#include "crashdump/CrashDumpHandler.h"
#include "program/KestruneProgram.h"

int main(int argc, char** argv) {
    kestrune::InstallCrashDumpHandler(kestrune::kKestruneCrashDump);
    return kestrune::program::RunKestrune(argc, argv);
}
