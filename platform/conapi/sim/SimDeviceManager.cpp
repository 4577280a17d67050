// Initialisation, the device manager and the test hooks of the simulator.
#include "platform/conapi/ConaResultCodes.h"
#include "platform/conapi/sim/SimRuntime.h"

#include <cstdlib>

using namespace kestrune;
using namespace kestrune::conasim;

namespace {

// Shared by the DMAPI, FSAPI and CFAPI setup calls; the member pointer picks which flag to set.
// The fault check comes first, so an injected fault wins over a version error. Version 0 or above
// the supported one is refused, and initializing again just sets the flag again.
std::uint32_t Initialize(bool SimRuntime::*flag, const char* function, std::uint32_t version,
                         std::uint32_t supported) {
    SimRuntime& rt = SimRuntime::Get();
    if (const std::uint32_t f = rt.CheckFail(function, "", ""))
        return f;
    if (version == 0 || version > supported)
        return ECONA_UNSUPPORTED_API_VERSION;
    std::lock_guard<std::mutex> lock(rt.mu);
    rt.*flag = true;
    return 0;
}

// Calling Terminate without Initialize gives NOT_INITIALIZED; one Terminate undoes any number of
// Initialize calls, since the flag is a single bool.
std::uint32_t Terminate(bool SimRuntime::*flag) {
    SimRuntime& rt = SimRuntime::Get();
    std::lock_guard<std::mutex> lock(rt.mu);
    if (!(rt.*flag))
        return ECONA_NOT_INITIALIZED;
    rt.*flag = false;
    return 0;
}

// Attached phones whose device.ini can be read, in serial order.
std::vector<DeviceConfig> AttachedPhones() {
    // Phones whose device.ini cannot be read are skipped without error; ListSerials sorts, so the
    // result is in serial order.
    std::vector<DeviceConfig> out;
    PhoneFiles& files = SimRuntime::Get().files;
    for (const auto& serial : ListSerials())
        if (files.Attached(serial))
            if (auto c = files.Device(serial))
                out.push_back(*c);
    return out;
}

// Once DMAPI_Terminate has run, every handle is refused as not initialized, even one still open.
std::uint32_t CheckDm(DMHANDLE dm) {
    SimRuntime& rt = SimRuntime::Get();
    std::lock_guard<std::mutex> lock(rt.mu);
    if (!rt.dmInit)
        return ECONA_NOT_INITIALIZED;
    return rt.dms.count(dm) ? 0 : ECONA_INVALID_HANDLE;
}

} // namespace

namespace kestrune {
extern "C" {

std::uint32_t DMAPI_Initialize(std::uint32_t version, std::uint32_t) {
    return Initialize(&SimRuntime::dmInit, "DMAPI_Initialize", version, CONA_DMAPI_VERSION);
}
std::uint32_t DMAPI_Terminate(std::uint32_t) {
    return Terminate(&SimRuntime::dmInit);
}
std::uint32_t FSAPI_Initialize(std::uint32_t version, std::uint32_t) {
    return Initialize(&SimRuntime::fsInit, "FSAPI_Initialize", version, CONA_FSAPI_VERSION);
}
std::uint32_t FSAPI_Terminate(std::uint32_t) {
    // The transfer thread is stopped only when termination succeeded.
    const std::uint32_t result = Terminate(&SimRuntime::fsInit);
    if (result == 0)
        SimRuntime::Get().transfers.Stop();
    return result;
}
std::uint32_t CFAPI_Initialize(std::uint32_t version, std::uint32_t) {
    return Initialize(&SimRuntime::cfInit, "CFAPI_Initialize", version, CONA_CFAPI_VERSION);
}
std::uint32_t CFAPI_Terminate(std::uint32_t) {
    return Terminate(&SimRuntime::cfInit);
}

std::uint32_t CONAOpenDM(DMHANDLE* dm) {
    SimRuntime& rt = SimRuntime::Get();
    // The checks run in this order: null pointer, initialized, then the injected fault.
    if (!dm)
        return ECONA_INVALID_POINTER;
    {
        std::lock_guard<std::mutex> lock(rt.mu);
        if (!rt.dmInit)
            return ECONA_NOT_INITIALIZED;
    }
    if (const std::uint32_t f = rt.CheckFail("CONAOpenDM", "", ""))
        return f;
    {
        std::lock_guard<std::mutex> lock(rt.mu);
        *dm = rt.NewHandle();
        rt.dms[*dm] = true;
    }
    // The notifier runs while any DM handle is open; CONACloseDM stops it after the last one
    // closes.
    rt.notifier.Start();
    return 0;
}

std::uint32_t CONACloseDM(DMHANDLE dm) {
    SimRuntime& rt = SimRuntime::Get();
    if (const std::uint32_t r = CheckDm(dm))
        return r;
    // This handle's sinks are dropped before the handle is forgotten.
    rt.notifier.RemoveSinks(dm);
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(rt.mu);
        rt.dms.erase(dm);
        last = rt.dms.empty();
    }
    if (last)
        rt.notifier.Stop();
    return 0;
}

std::uint32_t CONAGetDeviceCount(DMHANDLE dm, std::uint32_t* count) {
    if (const std::uint32_t r = CheckDm(dm))
        return r;
    if (!count)
        return ECONA_INVALID_POINTER;
    if (const std::uint32_t f = SimRuntime::Get().CheckFail("CONAGetDeviceCount", "", ""))
        return f;
    *count = static_cast<std::uint32_t>(AttachedPhones().size());
    return 0;
}

std::uint32_t CONAGetDevices(DMHANDLE dm, std::uint32_t* count, ConaDevice* devices) {
    SimRuntime& rt = SimRuntime::Get();
    if (const std::uint32_t r = CheckDm(dm))
        return r;
    // On entry *count is the room in devices; on return it is how many entries were filled, at
    // most that room, so extra phones are left out.
    if (!count || (*count && !devices))
        return ECONA_INVALID_POINTER;
    if (const std::uint32_t f = rt.CheckFail("CONAGetDevices", "", ""))
        return f;
    const auto phones = AttachedPhones();
    const std::uint32_t n =
        std::min<std::uint32_t>(*count, static_cast<std::uint32_t>(phones.size()));
    std::lock_guard<std::mutex> lock(rt.mu);
    for (std::uint32_t i = 0; i < n; ++i) {
        // Each serial pointer is recorded in records so that CONAFreeDeviceStructure can tell its
        // own allocations from foreign ones.
        devices[i].serial = SimRuntime::NewString(phones[i].serial);
        devices[i].friendlyName = SimRuntime::NewString(phones[i].friendlyName);
        devices[i].model = SimRuntime::NewString(phones[i].model);
        rt.records.insert(devices[i].serial);
    }
    *count = n;
    return 0;
}

std::uint32_t CONAFreeDeviceStructure(std::uint32_t count, ConaDevice* devices) {
    SimRuntime& rt = SimRuntime::Get();
    if (count && !devices)
        return ECONA_INVALID_POINTER;
    if (const std::uint32_t f = rt.CheckFail("CONAFreeDeviceStructure", "", ""))
        return f;
    std::lock_guard<std::mutex> lock(rt.mu);
    // Every entry is checked before any is freed, so one foreign pointer leaves the whole array
    // untouched.
    for (std::uint32_t i = 0; i < count; ++i)
        if (devices[i].serial && !rt.records.count(devices[i].serial))
            return ECONA_INVALID_POINTER;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries reset by an earlier call have a null serial and are skipped, so freeing the same
        // array twice returns 0.
        if (!devices[i].serial)
            continue;
        rt.records.erase(devices[i].serial);
        std::free(devices[i].serial);
        std::free(devices[i].friendlyName);
        std::free(devices[i].model);
        devices[i] = ConaDevice{};
    }
    return 0;
}

std::uint32_t CONARegisterDMNotifyIF(DMHANDLE dm, std::uint32_t mode, IDMAPIDeviceNotify* sink) {
    SimRuntime& rt = SimRuntime::Get();
    if (const std::uint32_t r = CheckDm(dm))
        return r;
    if (!sink)
        return ECONA_INVALID_POINTER;
    if (const std::uint32_t f = rt.CheckFail("CONARegisterDMNotifyIF", "", ""))
        return f;
    if (mode == CONA_REGISTER)
        return rt.notifier.AddSink(dm, sink);
    if (mode == CONA_UNREGISTER)
        return rt.notifier.RemoveSink(dm, sink);
    // Any mode other than register or unregister gives INVALID_PARAMETER.
    return ECONA_INVALID_PARAMETER;
}

void SimCounters(ConaSimCounters* counters) {
    // A null pointer is ignored.
    if (counters)
        SimRuntime::Get().Counters(counters);
}

std::uint32_t SimAttach(const char* serial) {
    if (!serial)
        return ECONA_INVALID_POINTER;
    // Any failure, including a bad serial or a missing device.ini, is reported as
    // DEVICE_NOT_FOUND.
    return SetAttached(serial, true) ? 0 : ECONA_DEVICE_NOT_FOUND;
}

std::uint32_t SimDetach(const char* serial) {
    if (!serial)
        return ECONA_INVALID_POINTER;
    return SetAttached(serial, false) ? 0 : ECONA_DEVICE_NOT_FOUND;
}

std::uint32_t SimUpdate(const char* serial) {
    if (!serial)
        return ECONA_INVALID_POINTER;
    // Posted without checking that the phone exists.
    SimRuntime::Get().notifier.PostUpdated(serial);
    return 0;
}

int SimWaitDelivered(std::uint32_t timeoutMs) {
    // 1 when the notifier reports delivery within the timeout, else 0.
    return SimRuntime::Get().notifier.WaitDelivered(timeoutMs) ? 1 : 0;
}

} // extern "C"
} // namespace kestrune
