// kestrune-engine-runner: the drive engine without the tray, serving the
// drive that kestrunefsd has mounted for one phone.
//   kestrune-engine-runner --backing DIR --serial SERIAL [--name NAME]
//                          [--letter X] [--module PATH]
// Ends on SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "kestrune/app/enginerunner/CEngineRunner.h"

namespace {

// Set only between a successful Start and the end of Run, so a signal outside that window does
// nothing.
kestrune::CEngineRunner* g_runner = nullptr;

void OnSignal(int) {
    if (g_runner != nullptr) {
        g_runner->Stop();
    }
}

} // namespace

int main(int argc, char** argv) {
    kestrune::CEngineRunner::Options options;
    // Arguments are read as key and value pairs, and a trailing key with no value is ignored. A
    // --letter value longer than one character falls through to the unknown-option error.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--backing") {
            options.backing = value;
        } else if (key == "--serial") {
            options.serial = value;
        } else if (key == "--name") {
            options.name = value;
        } else if (key == "--letter" && value.size() == 1) {
            options.letter = value[0];
        } else if (key == "--module") {
            options.module = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    // Exit code 2 means bad usage and 1 means a failed start.
    if (options.backing.empty() || options.serial.empty()) {
        std::fprintf(stderr, "usage: %s --backing DIR --serial SERIAL [--name NAME] [--letter X]\n",
                     argv[0]);
        return 2;
    }
    kestrune::CEngineRunner runner;
    std::string error;
    if (!runner.Start(options, &error)) {
        std::fprintf(stderr, "kestrune-engine-runner: %s\n", error.c_str());
        return 1;
    }
    g_runner = &runner;
    // The handlers are installed only after Start succeeds, so an interrupt during startup gets
    // the default action.
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::printf("serving %c: for phone %s\n", options.letter, options.serial.c_str());
    // Flushed so that a parent reading stdout through a pipe sees the line before Run blocks.
    std::fflush(stdout);
    runner.Run();
    g_runner = nullptr;
    return 0;
}
