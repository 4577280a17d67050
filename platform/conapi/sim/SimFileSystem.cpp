// Opening a phone's file system, the current folder, listings and file
// information of the simulator.
#include "platform/conapi/ConaResultCodes.h"
#include "platform/conapi/sim/HostLookup.h"
#include "platform/conapi/sim/SimRuntime.h"

#include <cstdlib>

using namespace kestrune;
using namespace kestrune::conasim;

namespace {

// A snapshot of a folder: the memory drives at the root, else its folders
// and files as they are now, so that the caller may change the folder while
// it walks the listing.
std::uint32_t Snapshot(const DeviceConfig& config, const PhoneLocation& loc, FindState* out) {
    // Any error from resolving the location is returned before anything is added to out, so a
    // failed snapshot leaves both lists empty.
    ResolvedFolder r;
    if (const std::uint32_t e = ResolveFolder(config, loc, &r))
        return e;
    // At the root the listing is the configured drives in configuration order, all as folders
    // carrying the drive bit, with no files; their time and size keep ListedEntry's defaults.
    if (r.root) {
        for (const auto& d : config.drives) {
            ListedEntry e;
            e.name = d.name;
            e.label = d.label;
            e.attributes = CONA_ATTR_DRIVE;
            out->folders.push_back(e);
        }
        return 0;
    }
    // Below the root the host folder is listed through the runtime's listings object, and each
    // host entry becomes either a folder entry or a file entry.
    const auto listed = SimRuntime::Get().listings.List(r.host);
    // Room for every entry is reserved in files, because folders and files together never
    // outnumber the listing.
    out->files.reserve(listed->size());
    for (const auto& h : *listed) {
        ListedEntry e;
        e.name = h.name;
        // Times are converted by PhoneTime, so the listing shows the phone's skew and, when
        // configured, FAT two-second rounding.
        e.time = PhoneTime(config, h.mtime);
        e.attributes = h.attributes;
        if (h.folder) {
            // The folder bit is added on top of any extra attribute bits the host entry already
            // carries.
            e.attributes |= CONA_ATTR_FOLDER;
            out->folders.push_back(e);
        } else {
            // Sizes above 32 bits are clamped rather than truncated: a 5368709120-byte file
            // reports 4294967295.
            e.size = h.size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(h.size);
            out->files.push_back(e);
        }
    }
    return 0;
}

// Hands out the next entry of one of a find's two lists under the runtime mutex. Folders and files
// keep separate cursors, so CONAFindNextFolder and CONAFindNextFile may be interleaved on one
// find.
std::uint32_t FindStep(FINDHANDLE find, bool folders, ListedEntry* out) {
    SimRuntime& rt = SimRuntime::Get();
    std::lock_guard<std::mutex> lock(rt.mu);
    if (!rt.fsInit)
        return ECONA_NOT_INITIALIZED;
    auto it = rt.finds.find(find);
    if (it == rt.finds.end())
        return ECONA_INVALID_HANDLE;
    FindState& f = *it->second;
    // Injected listing fault: once handed, counted across both lists, reaches errorAfter, every
    // further step returns errorCode. For example, errorAfter 2 gives two entries and then the
    // error on each call.
    if (f.errorAfter && f.handed >= *f.errorAfter)
        return f.errorCode;
    auto& list = folders ? f.folders : f.files;
    auto& next = folders ? f.nextFolder : f.nextFile;
    // The cursor stays at the end, so every later call on this list also returns ECONA_ALL_LISTED.
    if (next >= list.size())
        return ECONA_ALL_LISTED;
    *out = list[next++];
    ++f.handed;
    return 0;
}

} // namespace

namespace kestrune {
extern "C" {

// Opens a file-system handle for a known, attached device. The handle maps to a fresh FsState that
// holds only the serial at this point.
std::uint32_t CONAOpenFS(const char* serial, std::uint32_t* media, FSHANDLE* fs,
                         std::uint32_t* deviceId) {
    const PhoneFiles::CallScope call;
    SimRuntime& rt = SimRuntime::Get();
    if (!serial || !fs)
        return ECONA_INVALID_POINTER;
    {
        // The mutex is held only for the initialisation check and released before the fault hook
        // and the device lookup run.
        std::lock_guard<std::mutex> lock(rt.mu);
        if (!rt.fsInit)
            return ECONA_NOT_INITIALIZED;
    }
    // A null media, 0 or CONA_MEDIA_DEFAULT is accepted; on success *media is written back as
    // CONA_MEDIA_DEFAULT.
    if (media && *media != CONA_MEDIA_DEFAULT && *media != 0)
        return ECONA_NO_CONNECTION_VIA_MEDIA;
    // A nonzero result from the runtime's CheckFail for this call and serial is returned
    // unchanged.
    if (const std::uint32_t f = rt.CheckFail("CONAOpenFS", serial, serial))
        return f;
    if (!rt.files.Device(serial) || !rt.files.Attached(serial))
        return ECONA_DEVICE_NOT_FOUND;
    auto state = std::make_shared<FsState>();
    state->serial = serial;
    // The mutex is taken again so that handle allocation and insertion into fss happen together.
    std::lock_guard<std::mutex> lock(rt.mu);
    *fs = rt.NewHandle();
    rt.fss[*fs] = state;
    if (media)
        *media = CONA_MEDIA_DEFAULT;
    // deviceId is always reported as 0.
    if (deviceId)
        *deviceId = 0;
    return 0;
}

std::uint32_t CONACloseFS(FSHANDLE fs) {
    const PhoneFiles::CallScope call;
    SimRuntime& rt = SimRuntime::Get();
    std::shared_ptr<FsState> state;
    {
        std::lock_guard<std::mutex> lock(rt.mu);
        if (const std::uint32_t e = rt.FindFs(fs, &state))
            return e;
        // A handle marked busy cannot be closed; the caller gets ECONA_CONNECTION_BUSY and the
        // handle stays open.
        if (state->busy)
            return ECONA_CONNECTION_BUSY;
    }
    if (const std::uint32_t f = rt.CheckFail("CONACloseFS", state->serial, ""))
        return f;
    std::lock_guard<std::mutex> lock(rt.mu);
    // Erasing drops the map's reference; the local state pointer keeps the FsState alive until the
    // function returns.
    rt.fss.erase(fs);
    return 0;
}

// The current folder changes only after the folder parses, passes the fault hook and resolves; any
// failure leaves current as it was.
std::uint32_t CONASetCurrentFolder(FSHANDLE fs, const char* folder) {
    const PhoneFiles::CallScope call;
    std::shared_ptr<FsState> state;
    DeviceConfig config;
    if (const std::uint32_t r = BeginFsCall(fs, &state, &config))
        return r;
    if (!folder)
        return ECONA_INVALID_POINTER;
    PhoneLocation loc;
    // ParseFolder receives the FsState, so a relative folder is read against this handle's state.
    if (const std::uint32_t e = ParseFolder(*state, folder, &loc))
        return e;
    if (const std::uint32_t f =
            SimRuntime::Get().CheckFail("CONASetCurrentFolder", state->serial, loc.Text()))
        return f;
    ResolvedFolder r;
    if (const std::uint32_t e = ResolveFolder(config, loc, &r))
        return e;
    // current is written under the runtime mutex.
    std::lock_guard<std::mutex> lock(SimRuntime::Get().mu);
    state->current = loc;
    return 0;
}

// The second parameter is ignored. The whole listing is captured here, so later changes to the
// folder are not seen by this find.
std::uint32_t CONAFindBegin(FSHANDLE fs, std::uint32_t, FINDHANDLE* find, const char* folder) {
    const PhoneFiles::CallScope call;
    SimRuntime& rt = SimRuntime::Get();
    std::shared_ptr<FsState> state;
    DeviceConfig config;
    if (const std::uint32_t r = BeginFsCall(fs, &state, &config))
        return r;
    if (!find)
        return ECONA_INVALID_POINTER;
    PhoneLocation loc;
    // Unlike CONASetCurrentFolder, a null folder is passed on to ParseFolder instead of being
    // rejected.
    if (const std::uint32_t e = ParseFolder(*state, folder, &loc))
        return e;
    if (const std::uint32_t f = rt.CheckFail("CONAFindBegin", state->serial, loc.Text()))
        return f;
    auto snapshot = std::make_shared<FindState>();
    // A failed snapshot returns before a handle is allocated, so *find is left untouched.
    if (const std::uint32_t e = Snapshot(config, loc, snapshot.get()))
        return e;
    // Listing faults are fixed when the find begins; later changes to the device's faults do not
    // affect this find.
    const FaultSet faults = rt.Faults(state->serial);
    snapshot->errorAfter = faults.listErrorAfter;
    snapshot->errorCode = faults.listErrorCode;
    std::lock_guard<std::mutex> lock(rt.mu);
    *find = rt.NewHandle();
    rt.finds[*find] = snapshot;
    return 0;
}

std::uint32_t CONAFindNextFolder(FINDHANDLE find, ConaFolderInfo* info) {
    if (!info)
        return ECONA_INVALID_POINTER;
    ListedEntry e;
    if (const std::uint32_t r = FindStep(find, true, &e))
        return r;
    SimRuntime& rt = SimRuntime::Get();
    ConaFolderInfo out;
    out.name = SimRuntime::NewString(e.name);
    // Label is null only for a non-drive entry with an empty label; a drive always gets a string,
    // even an empty one.
    out.label = e.label.empty() && !(e.attributes & CONA_ATTR_DRIVE)
                    ? nullptr
                    : SimRuntime::NewString(e.label);
    out.attributes = e.attributes;
    out.time = e.time;
    std::lock_guard<std::mutex> lock(rt.mu);
    // Only name is recorded in records; the free functions use it to accept a structure and then
    // free label along with it.
    rt.records.insert(out.name);
    *info = out;
    return 0;
}

std::uint32_t CONAFindNextFile(FINDHANDLE find, ConaFileInfo* info) {
    if (!info)
        return ECONA_INVALID_POINTER;
    ListedEntry e;
    if (const std::uint32_t r = FindStep(find, false, &e))
        return r;
    SimRuntime& rt = SimRuntime::Get();
    ConaFileInfo out;
    out.name = SimRuntime::NewString(e.name);
    out.attributes = e.attributes;
    out.time = e.time;
    out.size = e.size;
    std::lock_guard<std::mutex> lock(rt.mu);
    // Recording name lets CONAFreeFileInfoStructure reject structures that were not filled here.
    rt.records.insert(out.name);
    *info = out;
    return 0;
}

std::uint32_t CONAFindEnd(FINDHANDLE find) {
    SimRuntime& rt = SimRuntime::Get();
    std::lock_guard<std::mutex> lock(rt.mu);
    if (!rt.fsInit)
        return ECONA_NOT_INITIALIZED;
    // erase returns the number of removed handles, so an unknown or already ended find gives
    // ECONA_INVALID_HANDLE.
    return rt.finds.erase(find) ? 0 : ECONA_INVALID_HANDLE;
}

std::uint32_t CONAFreeFolderInfoStructure(ConaFolderInfo* info) {
    SimRuntime& rt = SimRuntime::Get();
    if (!info)
        return ECONA_INVALID_POINTER;
    if (const std::uint32_t f = rt.CheckFail("CONAFreeFolderInfoStructure", "", ""))
        return f;
    std::lock_guard<std::mutex> lock(rt.mu);
    // A structure with a null name, including one already freed and zeroed, is accepted with 0 and
    // nothing is freed.
    if (!info->name)
        return 0;
    // A name missing from records is refused, so a second free of a copied structure returns
    // ECONA_INVALID_POINTER instead of freeing twice.
    if (!rt.records.erase(info->name))
        return ECONA_INVALID_POINTER;
    std::free(info->name);
    std::free(info->label);
    *info = ConaFolderInfo{};
    return 0;
}

std::uint32_t CONAFreeFileInfoStructure(ConaFileInfo* info) {
    SimRuntime& rt = SimRuntime::Get();
    if (!info)
        return ECONA_INVALID_POINTER;
    if (const std::uint32_t f = rt.CheckFail("CONAFreeFileInfoStructure", "", ""))
        return f;
    std::lock_guard<std::mutex> lock(rt.mu);
    if (!info->name)
        return 0;
    if (!rt.records.erase(info->name))
        return ECONA_INVALID_POINTER;
    // Only name is allocated for file information, so it is the only pointer freed.
    std::free(info->name);
    *info = ConaFileInfo{};
    return 0;
}

// Looks up one file by name in the given folder or the handle's context and fills info exactly as
// a listing would, except that attributes come only from ExtraAttributes.
std::uint32_t CONAGetFileInfo(FSHANDLE fs, const char* name, ConaFileInfo* info,
                              const char* folder) {
    const PhoneFiles::CallScope call;
    SimRuntime& rt = SimRuntime::Get();
    std::shared_ptr<FsState> state;
    DeviceConfig config;
    if (const std::uint32_t r = BeginFsCall(fs, &state, &config))
        return r;
    if (!name || !info)
        return ECONA_INVALID_POINTER;
    // The name is checked as a lookup name before the folder is parsed, so a bad name is reported
    // even when the folder is also bad.
    if (!IsValidLookupName(name))
        return ECONA_FILE_NAME_INVALID;
    PhoneLocation loc;
    if (const std::uint32_t e = ParseFolder(*state, folder, &loc))
        return e;
    if (const std::uint32_t f =
            rt.CheckFail("CONAGetFileInfo", state->serial, loc.Child(name).Text()))
        return f;
    ResolvedFolder r;
    if (const std::uint32_t e = ResolveFolder(config, loc, &r))
        return e;
    // FindFile looks inside the resolved folder; a missing name gives ECONA_FILE_NOT_FOUND.
    const auto entry = FindFile(r, name);
    if (!entry)
        return ECONA_FILE_NOT_FOUND;
    ConaFileInfo out;
    out.name = SimRuntime::NewString(entry->name);
    out.attributes = ExtraAttributes(entry->host);
    out.time = PhoneTime(config, entry->mtime);
    // Clamped like listing sizes: anything above 4294967295 bytes reports 4294967295.
    out.size = entry->size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(entry->size);
    std::lock_guard<std::mutex> lock(rt.mu);
    rt.records.insert(out.name);
    *info = out;
    return 0;
}

} // extern "C"
} // namespace kestrune
