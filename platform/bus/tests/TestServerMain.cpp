// A small server program for the activation tests: serves
// org.kestrune.test.Activated, answers "Pid", and ends through the idle
// monitor once its last client has detached.
#include <cstdlib>
#include <future>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <unistd.h>

#include "platform/bus/BusServer.h"
#include "platform/bus/ExeModule.h"

using namespace kestrune;

// Takes the idle time from an --idle-ms value pair, 5000 ms by default. A trailing --idle-ms with
// no value is ignored, because the loop requires i + 1 < argc.
int main(int argc, char** argv) {
    long idleMs = 5000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--idle-ms")
            idleMs = std::strtol(argv[i + 1], nullptr, 10);
    bus::ExeModule module{std::chrono::milliseconds(idleMs)};
    bus::ServerOptions options;
    options.module = &module;
    bus::BusServer server("org.kestrune.test.Activated", "/org/kestrune/test",
                          "org.kestrune.test.Iface", options);
    server.AddMethod("Pid", "", "ui", [](sdbus::MethodCall&, sdbus::MethodReply& reply) {
        reply << static_cast<std::uint32_t>(S_OK) << static_cast<std::int32_t>(getpid());
    });
    // The server is registered suspended and resumed only once the monitor and its hooks are
    // running. Exit code 2 means registration failed, 3 that the resume failed.
    if (FAILED(server.RegisterSuspended()))
        return 2;
    std::promise<void> quit;
    module.StartMonitor(
        {[&] { server.Suspend(); }, [&] { server.Resume(); }, [&] { quit.set_value(); }});
    if (FAILED(server.Resume()))
        return 3;
    // Blocks until the monitor's quit hook sets the promise; the monitor is then stopped before
    // the object is revoked.
    quit.get_future().wait();
    module.StopMonitor();
    server.Revoke();
    return 0;
}
