/*
 * Runs a private dbus-daemon for tests. Start writes a bus configuration into the runtime folder,
 * spawns the daemon with its stdout on a pipe, reads the address line the daemon prints and
 * exports that address. Stop ends the daemon, restores the previous address variable and deletes
 * the configuration.
 */
#include "platform/bus/testing/PrivateBus.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <unistd.h>

#include "platform/bus/ActivationFile.h"
#include "platform/paths/Locations.h"
#include "platform/process/Spawn.h"

#include <sdbus-c++/sdbus-c++.h>

namespace kestrune::bus::testing {

namespace {

// Escapes only &, < and >, which is enough for element text such as the servicedir path; quotes
// are left alone.
std::string XmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

PrivateBus::~PrivateBus() {
    Stop();
}

bool PrivateBus::Start(bool allowOtherUsers) {
    if (pid_ > 0)
        return true;
    const std::string servicesDir = ActivationServicesDir();
    const std::string runDir = paths::RuntimeDir();
    if (!paths::EnsureDir(servicesDir) || !paths::EnsureDir(runDir)) {
        error_ = "cannot create " + servicesDir + " or " + runDir;
        return false;
    }
    // The process id in the file name gives test processes that run at the same time different
    // configuration files.
    configPath_ = runDir + "/test-bus-" + std::to_string(getpid()) + ".conf";
    {
        std::ofstream conf(configPath_, std::ios::trunc);
        // The policy lets any connection send to, own and eavesdrop on any name; allowOtherUsers
        // adds a rule that admits every uid.
        conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                "1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n"
                "  <type>session</type>\n"
                "  <keep_umask/>\n"
                "  <listen>unix:tmpdir=/tmp</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
             << "  <servicedir>" << XmlEscape(servicesDir) << "</servicedir>\n"
             << "  <policy context=\"default\">\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n"
                "    <allow own=\"*\"/>\n"
             << (allowOtherUsers ? "    <allow user=\"*\"/>\n" : "")
             << "  </policy>\n"
                "</busconfig>\n";
        if (!conf) {
            error_ = "cannot write " + configPath_;
            return false;
        }
    }
    int fds[2];
    // O_CLOEXEC keeps these pipe ends out of programs that are started later by exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    process::SpawnOptions options;
    options.searchPath = true;
    options.out = process::Stream::ToFd(fds[1]);
    const pid_t pid = process::Spawn(
        {"dbus-daemon", "--config-file=" + configPath_, "--nofork", "--print-address=1"}, options);
    // errno is saved here because close can overwrite it.
    const int spawnError = errno;
    // The parent closes its write end, so the read below sees end of file if the daemon exits
    // without printing.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        error_ = std::string("cannot start dbus-daemon: ") + std::strerror(spawnError);
        return false;
    }
    pid_ = pid;
    // The daemon prints its address on one line once it listens.
    std::string line;
    // Reads one byte at a time up to the newline. It gives up on end of file, on a read error, or
    // when 20 seconds pass with nothing to read.
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            break;
        char c;
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n')
            break;
        line += c;
    }
    close(fds[0]);
    if (line.empty()) {
        error_ = "dbus-daemon printed no address";
        Stop();
        return false;
    }
    address_ = line;
    // The earlier address is kept, whether it was set or not, so Stop can restore it exactly,
    // including unsetting it.
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    hadOldAddress_ = old != nullptr;
    oldAddress_ = old ? old : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    return true;
}

void PrivateBus::Stop() {
    if (pid_ > 0) {
        process::End(pid_, std::chrono::seconds(10));
        pid_ = -1;
        if (hadOldAddress_)
            setenv("DBUS_SESSION_BUS_ADDRESS", oldAddress_.c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // The configuration is removed even when no daemon was started, for example after a failed
    // pipe or spawn.
    if (!configPath_.empty()) {
        unlink(configPath_.c_str());
        configPath_.clear();
    }
}

// Asks the bus driver over a fresh session connection for the owner's process id; any sdbus error
// returns 0.
pid_t BusNameOwnerPid(const std::string& name) {
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto driver =
            sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        std::uint32_t pid = 0;
        driver->callMethod("GetConnectionUnixProcessID")
            .onInterface("org.freedesktop.DBus")
            .withTimeout(std::chrono::seconds(5))
            .withArguments(name)
            .storeResultsTo(pid);
        return static_cast<pid_t>(pid);
    } catch (const sdbus::Error&) {
        return 0;
    }
}

} // namespace kestrune::bus::testing
