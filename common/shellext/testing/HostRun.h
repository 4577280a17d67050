#pragma once
// Runs the extension host kestrune-shell from the build's program folder and
// collects what it prints, and answers the driver probe in the test process
// the way kestrunefsd does, so that real extension libraries find a driver.
#include "platform/fsd/FsdWire.h"
#include "platform/fsd/daemon/FsdBroker.h"
#include "platform/fsd/daemon/FsdControlServer.h"

#include "platform/process/Spawn.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace kestrune::shellext::testing {

struct HostResult {
    int exitCode = -1;
    std::string out; // standard output and standard error
};

// stdinText (a short text, one line) is handed to the host's standard input.
inline HostResult RunHost(const std::vector<std::string>& args, const std::string& stdinText = {}) {
    const char* bin = std::getenv("KESTRUNE_BIN_DIR");
    std::vector<std::string> argv{std::string(bin ? bin : ".") + "/kestrune-shell"};
    argv.insert(argv.end(), args.begin(), args.end());
    process::RunOptions options;
    options.spawn.env = {"QT_QPA_PLATFORM=offscreen"};
    options.captureOut = true;
    options.errToOut = true;
    int input[2] = {-1, -1};
    if (!stdinText.empty()) {
        // The line fits the pipe: written before the host starts.
        const std::string line = stdinText + "\n";
        if (line.size() > 4096 || ::pipe2(input, O_CLOEXEC) != 0 ||
            ::write(input[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return {};
        ::close(input[1]);
        options.spawn.in = process::Stream::ToFd(input[0]);
    }
    const process::RunResult run = process::RunProgram(argv, options);
    if (input[0] >= 0)
        ::close(input[0]);
    HostResult r;
    r.exitCode = run.exitCode;
    r.out = run.out;
    return r;
}

inline std::string Library(const std::string& name) {
    const char* bin = std::getenv("KESTRUNE_BIN_DIR");
    return std::string(bin ? bin : ".") + "/" + name + ".so";
}

// The driver's control socket in the runtime folder, answering the probe.
class ProbeAnswerer {
public:
    ProbeAnswerer() : server_(broker_) {
        std::string error;
        if (!server_.Listen(FsdControlSocketPath(), &error))
            std::abort();
        server_.Start();
    }
    ~ProbeAnswerer() { server_.Stop(); }

private:
    fsd::FsdBroker broker_;
    fsd::FsdControlServer server_;
};

} // namespace kestrune::shellext::testing
