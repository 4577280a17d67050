#pragma once
// Signals of one object on the session bus, sent on a connection of the
// sender's own. Without a session bus nothing is sent and nothing waits:
// a signal is a notice, and nobody may be listening. A bus that goes away
// later ends nothing either: the signals are then no longer sent.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

namespace kestrune::bus {

class SignalSender {
public:
    struct Signal {
        std::string name;
        std::string signature; // of its arguments, "" for none
    };

    // Connects to the session bus and exports the object with its signals.
    SignalSender(std::string objectPath, std::string interfaceName, std::vector<Signal> signals);
    ~SignalSender();
    SignalSender(const SignalSender&) = delete;
    SignalSender& operator=(const SignalSender&) = delete;

    // Whether the session bus was reached.
    bool Connected() const { return object_ != nullptr; }

    // Sends a signal of the interface; false when it could not be sent.
    template <typename... Args> bool Emit(const std::string& name, const Args&... args) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!object_)
            return false;
        try {
            object_->emitSignal(name).onInterface(interfaceName_).withArguments(args...);
            return true;
        } catch (const sdbus::Error&) {
            return false;
        }
    }

private:
    const std::string interfaceName_;
    std::mutex mutex_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::thread loop_;
};

} // namespace kestrune::bus
