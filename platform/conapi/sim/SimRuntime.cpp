#include "platform/conapi/sim/SimRuntime.h"

#include "platform/conapi/ConaResultCodes.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kestrune::conasim {

namespace {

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

SimRuntime::CachedFaults& SimRuntime::Load(const std::string& path) {
    CachedFaults& c = faults_[path];
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        c = CachedFaults{};
        return c;
    }
    const std::int64_t mtimeNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    if (c.present && c.ino == st.st_ino && c.size == st.st_size && c.mtimeNs == mtimeNs)
        return c;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    c.present = true;
    c.ino = st.st_ino;
    c.size = st.st_size;
    c.mtimeNs = mtimeNs;
    c.set = ParseFaults(text.str());
    c.calls.assign(c.set.fails.size(), 0);
    return c;
}

std::uint32_t SimRuntime::CheckFail(const std::string& function, const std::string& serial,
                                    const std::string& subject) {
    std::lock_guard<std::mutex> lock(faultsMu_);
    std::vector<std::string> files{GlobalFaultsPath()};
    if (IsValidSerial(serial))
        files.push_back(PhoneFaultsPath(serial));
    std::uint32_t code = 0;
    for (const auto& path : files) {
        CachedFaults& c = Load(path);
        for (std::size_t i = 0; i < c.set.fails.size(); ++i) {
            const FailRule& r = c.set.fails[i];
            if (r.function != function)
                continue;
            if (!r.pathGlob.empty() && !GlobMatch(r.pathGlob, subject))
                continue;
            const std::uint32_t n = ++c.calls[i];
            if (!code && FailRuleHits(r, n))
                code = r.code;
        }
    }
    return code;
}

FaultSet SimRuntime::Faults(const std::string& serial) {
    std::lock_guard<std::mutex> lock(faultsMu_);
    FaultSet set = Load(GlobalFaultsPath()).set;
    if (IsValidSerial(serial))
        MergeFaults(&set, Load(PhoneFaultsPath(serial)).set);
    return set;
}

void SimRuntime::Counters(ConaSimCounters* out) {
    ConaSimCounters c;
    {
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
    auto c = ReadDevice((*state)->serial);
    if (!c)
        return ECONA_DEVICE_NOT_FOUND;
    if (!IsAttached((*state)->serial))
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
