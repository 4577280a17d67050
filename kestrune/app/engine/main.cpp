// kestrune-engine: the drive service of one drive without the tray. Starts
// the filter daemon when it does not run, connects the phones through the
// phone link's driver (or, with --serial, one phone directly), answers the
// drive's requests until SIGINT or SIGTERM, then shuts down and ends what it
// started. Its application log is on when the LogWhenStartup setting is, and
// goes to standard error. Run as: kestrune-engine --drive X, or --backing DIR
// --mount DIR; --help shows the usage.
#include "kestrune/app/engine/EngineLog.h"
#include "kestrune/app/engine/EngineOptions.h"
#include "kestrune/app/engine/HeadlessDisplay.h"
#include "kestrune/app/engine/HeadlessEngine.h"
#include "kestrune/app/engine/PhoneDriverFactory.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

using namespace kestrune;
using namespace kestrune::engine;

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(EngineUsage(), stdout);
        return 0;
    }
    std::string error;
    auto options = ParseEngineOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::fprintf(stderr, "kestrune-engine: %s\n%s", error.c_str(), EngineUsage());
        return 2;
    }
    // The signals are taken by this thread only; every thread started later
    // inherits the mask.
    sigset_t stop;
    sigemptyset(&stop);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stop, s);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    // Logs as the kestrune program does: on with LogWhenStartup, to stderr.
    EngineLog log;
    log.Start();
    HeadlessDisplay display(stdout, "kestrune-engine");
    HeadlessEngine engine;
    std::string why;
    if (!engine.Start(*options, &display, MakePhoneDriverFactory(*options, &why), &error)) {
        if (!why.empty())
            error += " (" + why + ")";
        std::fprintf(stderr, "kestrune-engine: %s\n", error.c_str());
        return 1;
    }
    const auto& o = engine.Options();
    std::printf("kestrune-engine: serving %c: (%s at %s)\n", o.letter, o.backing.c_str(),
                o.mount.c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    std::printf("kestrune-engine: stopping\n");
    std::fflush(stdout);
    engine.Stop();
    std::printf("kestrune-engine: stopped\n");
    return 0;
}
