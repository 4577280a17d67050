#pragma once
// What the simulator reads from the phones' folders at nearly every call:
// each phone's device.ini, its "attached" marker and the fault rules (the
// phone's own and those for every phone). Each is read once and kept until
// inotify reports a change of that file; asking costs one read of the
// inotify descriptor, which the kernel fills before the changing call
// returns, so a change made before a call is always seen by it. Within one
// call of the phone (a CallScope on the calling thread) that read is made
// once: the call sees the files as they were when it began. Without
// inotify every question reads the file again.
#include "platform/conapi/sim/FaultRules.h"
#include "platform/conapi/sim/PhoneStore.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::conasim {

class PhoneFiles {
public:
    PhoneFiles();
    ~PhoneFiles();
    PhoneFiles(const PhoneFiles&) = delete;
    PhoneFiles& operator=(const PhoneFiles&) = delete;

    // While an object of this class lives on a thread, the questions asked
    // on that thread look for changes only at the first of them (and again
    // after a stall rule's wait). Objects may nest.
    class CallScope {
    public:
        CallScope();
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;
    };

    // The phone's device.ini; nullopt when the phone does not exist or its
    // file is unusable.
    std::optional<DeviceConfig> Device(const std::string& serial);
    // Whether the phone's attached marker exists.
    bool Attached(const std::string& serial);
    // The fault settings for the phone (the rules for every phone merged
    // with its own); serial may be empty (device-manager calls).
    FaultSet Faults(const std::string& serial);
    // The first fail rule that hits this call of function, counting the call
    // for every matching rule; 0 when none does. The count of a rule starts
    // again when its file changes. A stall rule that hits (and no fail rule)
    // makes the call wait its seconds before it returns 0; the call is noted
    // in the "stalled" file beside the rule's file as the wait begins.
    std::uint32_t CheckFail(const std::string& function, const std::string& serial,
                            const std::string& subject);

private:
    struct Rules {
        bool valid = false;  // read since the file last changed
        bool loaded = false; // read at least once
        std::string text;
        FaultSet set;
        std::vector<std::uint32_t> calls; // per fail rule
    };
    struct Phone {
        bool watched = false;
        bool deviceValid = false;
        std::optional<DeviceConfig> device;
        bool attachedValid = false;
        bool attached = false;
        Rules faults;
    };

    // Applies what inotify reported since the last time. Under mu_.
    void Refresh();
    // The phone's entry, its folder watched when possible. Under mu_.
    Phone& PhoneOf(const std::string& serial);
    // The rules of path, read when not valid; valid afterwards when cache.
    // Read again with the same text, the counts go on. Under mu_.
    Rules& Load(Rules& rules, const std::string& path, bool cache);
    void WatchPhonesDir();

    std::mutex mu_;
    int fd_ = -1;
    int phonesWd_ = -1;
    std::map<int, std::string> phoneWds_; // watch -> serial
    std::map<std::string, Phone> phones_;
    Rules global_;
};

} // namespace kestrune::conasim
