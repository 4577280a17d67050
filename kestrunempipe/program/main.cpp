// kestrunempipe: the mail feed, a local server the session bus starts for
// kestrune; see MailFeedProgram.h.
//   kestrunempipe [-Embedding | RegServer | UnregServer | --help]
#include "common/crashdump/CrashDumpHandler.h"
#include "kestrunempipe/program/MailFeedProgram.h"

int main(int argc, char** argv) {
    kestrune::InstallCrashDumpHandler(kestrune::kKestrunempipeCrashDump);
    return kestrune::mpipe::RunKestrunempipe(argc, argv);
}
