#pragma once
// Process-wide state of the simulated connectivity module: initialisation,
// handles, handed-out records and data blocks, fault rules and the device
// notifier. One mutex guards the tables; it is never held while a callback
// runs or while a transfer moves bytes.
#include "platform/conapi/ConaFunctions.h"
#include "platform/conapi/sim/FaultRules.h"
#include "platform/conapi/sim/HostListings.h"
#include "platform/conapi/sim/PhoneFiles.h"
#include "platform/conapi/sim/PhonePath.h"
#include "platform/conapi/sim/PhoneStore.h"
#include "platform/conapi/sim/SimNotifier.h"
#include "platform/conapi/sim/TransferThreads.h"
#include "platform/paths/FolderIndex.h"
#include "platform/win/Utf.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrune::conasim {

struct FsState {
    std::string serial;
    PhoneLocation current;
    IFSAPINotify* listener = nullptr;
    int callbacksInFlight = 0;
    std::thread::id callbackThread;
    bool busy = false; // a copy runs on this handle
    std::atomic<bool> cancel{false};
};

struct ListedEntry {
    std::string name;
    std::string label; // drives only
    std::uint32_t attributes = 0;
    FILETIME time{};
    std::uint32_t size = 0;
};

struct FindState {
    std::vector<ListedEntry> folders;
    std::vector<ListedEntry> files;
    std::size_t nextFolder = 0;
    std::size_t nextFile = 0;
    std::uint32_t handed = 0;
    std::optional<std::uint32_t> errorAfter;
    std::uint32_t errorCode = 0;
};

class SimRuntime {
public:
    static SimRuntime& Get();
    SimRuntime();

    std::mutex mu;
    std::condition_variable cv;
    bool dmInit = false;
    bool fsInit = false;
    bool cfInit = false;
    std::map<DMHANDLE, bool> dms;
    std::map<FSHANDLE, std::shared_ptr<FsState>> fss;
    std::map<FINDHANDLE, std::shared_ptr<FindState>> finds;
    std::unordered_set<const void*> records; // first string of each handed-out record
    std::unordered_map<void*, std::size_t> blocks;
    SimNotifier notifier;

    // Under mu.
    std::uint32_t NewHandle() { return nextHandle_++; }

    // Under mu: the open file system of handle fs, with the API initialised.
    std::uint32_t FindFs(FSHANDLE fs, std::shared_ptr<FsState>* state) const;

    // A malloc'ed copy that the matching Free* call releases.
    static char* NewString(const std::string& s);

    // The first fail rule of the global and the phone's faults file that hits
    // this call of function, counting the call for every matching rule; 0
    // when none does. serial may be empty (device-manager calls).
    std::uint32_t CheckFail(const std::string& function, const std::string& serial,
                            const std::string& subject) {
        return files.CheckFail(function, serial, subject);
    }
    // The other fault settings in force for a phone.
    FaultSet Faults(const std::string& serial) { return files.Faults(serial); }

    // The phones' files (device.ini, attached marker, faults), read once.
    PhoneFiles files;
    // The memory drives' folders: names ignoring case, bytes held.
    paths::FolderIndex hosts{&AsciiLower, 65536};
    // Their listings, kept while they do not change.
    HostListings listings;
    // The phones' transfer threads; declared last, ended first.
    TransferThreads transfers;

    void Counters(ConaSimCounters* out);

private:
    std::uint32_t nextHandle_ = 1;
};

// Looks up an FS handle for a call: the API initialised, the handle known,
// the phone still there and attached. Fills state and config.
std::uint32_t BeginFsCall(FSHANDLE fs, std::shared_ptr<FsState>* state, DeviceConfig* config);

// Parses a folder argument against the handle's current folder; a null
// folder is the current folder itself.
std::uint32_t ParseFolder(const FsState& fs, const char* folder, PhoneLocation* out);

} // namespace kestrune::conasim
