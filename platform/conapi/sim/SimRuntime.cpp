/*
 * Holds the single process-wide simulator state and a few helpers the API calls share: a singleton
 * built on first use, malloc'ed string copies, a snapshot of what is held for tests, and the
 * lookup that starts each file-system call. Table lookups happen under the runtime mutex, which is
 * released before the phone files or the notifier are asked.
 */
#include "platform/conapi/sim/SimRuntime.h"

#include "platform/conapi/ConaResultCodes.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kestrune::conasim {

namespace {

// Reports READY unless the phone's fault rules set another added status; the constructor installs
// it into the notifier.
std::uint32_t AddedStatus(const std::string& serial) {
    const FaultSet f = SimRuntime::Get().Faults(serial);
    return f.addedStatus.value_or(CONA_DEVICE_STATUS_READY);
}

} // namespace

SimRuntime::SimRuntime() {
    notifier.SetAddedStatus(&AddedStatus);
}

SimRuntime& SimRuntime::Get() {
    static SimRuntime runtime;
    return runtime;
}

char* SimRuntime::NewString(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

void SimRuntime::Counters(ConaSimCounters* out) {
    ConaSimCounters c;
    {
        // Table sizes are read under mu; the notifier's sink count is taken after mu is released,
        // because the notifier has its own lock.
        std::lock_guard<std::mutex> lock(mu);
        c.dmHandles = static_cast<std::uint32_t>(dms.size());
        c.fsHandles = static_cast<std::uint32_t>(fss.size());
        c.findHandles = static_cast<std::uint32_t>(finds.size());
        c.records = static_cast<std::uint32_t>(records.size());
        c.dataBlocks = static_cast<std::uint32_t>(blocks.size());
        for (const auto& [h, fs] : fss)
            if (fs->listener)
                ++c.fsListeners;
    }
    c.dmListeners = notifier.SinkCount();
    *out = c;
}

std::uint32_t SimRuntime::FindFs(FSHANDLE fs, std::shared_ptr<FsState>* state) const {
    if (!fsInit)
        return ECONA_NOT_INITIALIZED;
    const auto it = fss.find(fs);
    if (it == fss.end())
        return ECONA_INVALID_HANDLE;
    *state = it->second;
    return 0;
}

std::uint32_t BeginFsCall(FSHANDLE fs, std::shared_ptr<FsState>* state, DeviceConfig* config) {
    SimRuntime& rt = SimRuntime::Get();
    {
        std::lock_guard<std::mutex> lock(rt.mu);
        if (const std::uint32_t e = rt.FindFs(fs, state))
            return e;
    }
    // The phone's config and attached marker are read outside mu: no config means the phone is
    // gone, no marker means it was pulled.
    auto c = rt.files.Device((*state)->serial);
    if (!c)
        return ECONA_DEVICE_NOT_FOUND;
    if (!rt.files.Attached((*state)->serial))
        return ECONA_CONNECTION_LOST;
    *config = *c;
    return 0;
}

std::uint32_t ParseFolder(const FsState& fs, const char* folder, PhoneLocation* out) {
    PhoneLocation current;
    {
        std::lock_guard<std::mutex> lock(SimRuntime::Get().mu);
        current = fs.current;
    }
    if (!folder) {
        *out = current;
        return 0;
    }
    return ParsePhonePath(folder, current, out);
}

} // namespace kestrune::conasim
