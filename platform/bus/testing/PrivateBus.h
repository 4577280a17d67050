#pragma once
// A session bus of a test's own: starts dbus-daemon with a configuration
// that reads activation files from ActivationServicesDir(), points
// DBUS_SESSION_BUS_ADDRESS at it, and on Stop (or destruction) ends the
// daemon by its process id and puts the old address back.
#include <string>
#include <sys/types.h>

namespace kestrune::bus::testing {

class PrivateBus {
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Starts the daemon; false (with Error() set) when it cannot be started.
    // allowOtherUsers lets connections of any uid onto the bus (a session
    // bus normally admits only its own user), to test servers' checks.
    bool Start(bool allowOtherUsers = false);
    void Stop();

    const std::string& Address() const { return address_; }
    pid_t Pid() const { return pid_; }
    const std::string& Error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string address_;
    std::string configPath_;
    std::string error_;
    bool hadOldAddress_ = false;
    std::string oldAddress_;
};

} // namespace kestrune::bus::testing

namespace kestrune::bus::testing {

// The process that owns a name on the session bus now, or 0.
pid_t BusNameOwnerPid(const std::string& name);

} // namespace kestrune::bus::testing
