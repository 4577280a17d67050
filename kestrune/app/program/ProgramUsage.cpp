/*
 * Decides from the whole command line whether kestrune prints its usage, and holds the usage text.
 */
#include "kestrune/app/program/ProgramUsage.h"

#include "kestrune/app/startup/CommandLine.h"

namespace kestrune::program {

UsageRequest ClassifyUsage(const std::string& line) {
    // Only an exact match of the whole line counts, so a help word with more after it is judged by
    // the checks below.
    for (const char* help : {"--help", "-help", "-h", "-?", "/?"})
        if (line == help)
            return UsageRequest::Help;
    // A line that starts more than the module alone, or that carries a registration word, needs no
    // usage; only a ModuleOnly line with no registration word is Unknown.
    if (startup::ClassifyCommandLine(line) != startup::StartKind::ModuleOnly ||
        startup::ScanRegistrationWord(line) != startup::RegistrationWord::None)
        return UsageRequest::None;
    return UsageRequest::Unknown;
}

const char* KestruneUsage() {
    return "Usage: kestrune [-Embedding | -CreateImage | /RegServer | /UnregServer]\n"
           "  (nothing)      start the drive service with its tray icon\n"
           "  -Embedding     the same, as the session bus starts it for a client; it\n"
           "                 then ends 5 s after the last client let go while it\n"
           "                 serves no drive\n"
           "  -CreateImage   create and format a new drive image, then end\n"
           "  /RegServer     register the drive service on the session bus, then end\n"
           "  /UnregServer   remove that registration, then end\n"
           "  --help         show this text\n"
           "The driver services kestrunefsd and kestrunefd that kestrune starts keep\n"
           "running after it ends; see the README for how to stop them.\n";
}

} // namespace kestrune::program
