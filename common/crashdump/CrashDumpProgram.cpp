#include "CrashDumpProgram.h"

namespace kestrune {

const CrashDumpProgram kKestruneCrashDump = {
    "kestrune_problem%Y%m%d%H%M%S.dmp",
    "Kestrune Critical Error",
    "A critical error has occured and Kestrune will be terminated. We will fix this as soon as "
    "possible.\n"
    "Please send the generated dump report '%s' to the Kestrune support team.\n"
    "\n"
    "Thank you very much, your Kestrune Team",
};

const CrashDumpProgram kKestrunempipeCrashDump = {
    "kestrunempipe_problem%Y%m%d%H%M%S.dmp",
    "Kestrune Mail Feed Critical Error",
    "A critical error has occured and Kestrune Mail Feed will be terminated. We will fix this as "
    "soon as possible.\n"
    "Please send the generated dump report '%s' to the Kestrune support team.\n"
    "\n"
    "Thank you very much, your Kestrune Team",
};

} // namespace kestrune
