#pragma once
// Runs the extension host kestrune-shell from the build's program folder and
// collects what it prints, and answers the driver probe in the test process
// the way kestrunefsd does, so that real extension libraries find a driver.
#include "platform/fsd/FsdWire.h"
#include "platform/fsd/daemon/FsdBroker.h"
#include "platform/fsd/daemon/FsdControlServer.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace kestrune::shellext::testing {

struct HostResult {
    int exitCode = -1;
    std::string out; // standard output and standard error
};

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// stdinText is handed to the host's standard input.
inline HostResult RunHost(const std::vector<std::string>& args, const std::string& stdinText = {}) {
    const char* bin = std::getenv("KESTRUNE_BIN_DIR");
    std::string cmd;
    if (!stdinText.empty())
        cmd += "printf '%s\\n' " + Quote(stdinText) + " | ";
    cmd += "QT_QPA_PLATFORM=offscreen " + Quote(std::string(bin ? bin : ".") + "/kestrune-shell");
    for (const std::string& a : args)
        cmd += " " + Quote(a);
    cmd += " 2>&1";
    HostResult r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    const int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
