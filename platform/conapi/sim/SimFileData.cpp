// Whole-file reads and writes through data blocks on a simulated phone.
#include "platform/conapi/ConaResultCodes.h"
#include "platform/conapi/sim/HostLookup.h"
#include "platform/conapi/sim/SimRuntime.h"
#include "platform/conapi/sim/SimTransfer.h"
#include "platform/paths/Locations.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::conasim;

namespace {

std::string PhoneTempDir(const std::string& serial) {
    return PhoneDir(serial) + "/.conasim-tmp";
}

// A zero size still allocates one byte, so each block is a distinct non-null pointer, while the
// map records the requested size (0) that CONAWriteFile compares with info->size.
void* NewBlock(std::size_t size) {
    SimRuntime& rt = SimRuntime::Get();
    void* p = std::malloc(size ? size : 1);
    if (!p)
        return nullptr;
    std::lock_guard<std::mutex> lock(rt.mu);
    rt.blocks[p] = size;
    return p;
}

void ReleaseBlock(void* p) {
    SimRuntime& rt = SimRuntime::Get();
    {
        std::lock_guard<std::mutex> lock(rt.mu);
        rt.blocks.erase(p);
    }
    std::free(p);
}

} // namespace

namespace kestrune {
extern "C" {

void* CONAAllocFileDataMemory(std::uint32_t size) {
    return NewBlock(size);
}

// Only blocks from NewBlock are freed; an unknown or already freed pointer gives INVALID_POINTER
// and is not passed to free.
std::uint32_t CONAFreeFileDataMemory(void* data) {
    SimRuntime& rt = SimRuntime::Get();
    if (!data)
        return ECONA_INVALID_POINTER;
    if (const std::uint32_t f = rt.CheckFail("CONAFreeFileDataMemory", "", ""))
        return f;
    std::lock_guard<std::mutex> lock(rt.mu);
    if (!rt.blocks.erase(data))
        return ECONA_INVALID_POINTER;
    std::free(data);
    return 0;
}

std::uint32_t CONAReadFile(FSHANDLE fs, ConaFileInfo* info, void** data, std::uint32_t,
                           const char* folder) {
    const PhoneFiles::CallScope call;
    SimRuntime& rt = SimRuntime::Get();
    std::shared_ptr<FsState> state;
    DeviceConfig config;
    if (const std::uint32_t r = BeginFsCall(fs, &state, &config))
        return r;
    if (!info || !data || !info->name)
        return ECONA_INVALID_POINTER;
    if (!IsValidLookupName(info->name))
        return ECONA_FILE_NAME_INVALID;
    {
        std::lock_guard<std::mutex> lock(rt.mu);
        // *data may be null or a block from an earlier call, which is replaced on success.
        if (*data && !rt.blocks.count(*data))
            return ECONA_INVALID_POINTER;
    }
    PhoneLocation loc;
    if (const std::uint32_t e = ParseFolder(*state, folder, &loc))
        return e;
    if (const std::uint32_t f =
            rt.CheckFail("CONAReadFile", state->serial, loc.Child(info->name).Text()))
        return f;
    ResolvedFolder r;
    if (const std::uint32_t e = ResolveFolder(config, loc, &r))
        return e;
    const auto entry = FindFile(r, info->name);
    if (!entry)
        return ECONA_FILE_NOT_FOUND;
    if (entry->size > 0xFFFFFFFFull)
        return ECONA_FILE_TOO_BIG_DEVICE;
    const FaultSet faults = rt.Faults(state->serial);
    // When the disconnect threshold lies below the file's size, the phone is detached and the call
    // fails before any byte is read; a file no larger than the threshold reads normally.
    if (faults.disconnectAt && *faults.disconnectAt < entry->size) {
        SetAttached(state->serial, false);
        return ECONA_CONNECTION_LOST;
    }
    void* block = NewBlock(entry->size);
    if (!block)
        return ECONA_NOT_ENOUGH_MEMORY;
    const int fd = open(entry->host.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t done = 0;
    // read may return fewer bytes than asked, hence the loop; a failed open, a read error or an
    // early end leaves done below size, and the new block is released.
    while (fd >= 0 && done < entry->size) {
        const ssize_t n = read(fd, static_cast<char*>(block) + done, entry->size - done);
        if (n <= 0)
            break;
        done += static_cast<std::uint64_t>(n);
    }
    if (fd >= 0)
        close(fd);
    if (done != entry->size) {
        ReleaseBlock(block);
        return ECONA_FAILED;
    }
    // The caller's old block is released only after success, so it stays valid when the read
    // fails.
    if (*data)
        ReleaseBlock(*data);
    *data = block;
    // The size was already checked to fit in 32 bits above.
    info->size = static_cast<std::uint32_t>(entry->size);
    info->time = PhoneTime(config, entry->mtime);
    info->attributes = ExtraAttributes(entry->host);
    return 0;
}

std::uint32_t CONAWriteFile(FSHANDLE fs, const ConaFileInfo* info, const void* data,
                            const char* folder) {
    const PhoneFiles::CallScope call;
    SimRuntime& rt = SimRuntime::Get();
    std::shared_ptr<FsState> state;
    DeviceConfig config;
    if (const std::uint32_t r = BeginFsCall(fs, &state, &config))
        return r;
    if (!info || !info->name || !data)
        return ECONA_INVALID_POINTER;
    if (!IsValidNewName(info->name))
        return ECONA_FILE_NAME_INVALID;
    {
        std::lock_guard<std::mutex> lock(rt.mu);
        auto b = rt.blocks.find(const_cast<void*>(data));
        if (b == rt.blocks.end())
            return ECONA_INVALID_POINTER;
        // The block must hold at least info->size bytes: a 100-byte block with size 200 gives
        // INVALID_PARAMETER.
        if (b->second < info->size)
            return ECONA_INVALID_PARAMETER;
    }
    PhoneLocation loc;
    if (const std::uint32_t e = ParseFolder(*state, folder, &loc))
        return e;
    if (const std::uint32_t f =
            rt.CheckFail("CONAWriteFile", state->serial, loc.Child(info->name).Text()))
        return f;
    ResolvedFolder r;
    if (const std::uint32_t e = ResolveFolder(config, loc, &r))
        return e;
    if (r.root)
        return ECONA_FOLDER_NO_PERMISSION;
    // CONAWriteFile never overwrites; any existing entry fails, and the code says whether it was a
    // folder or a file.
    if (const auto existing = FindEntry(r.host, info->name))
        return existing->folder ? ECONA_FOLDER_ALREADY_EXIST : ECONA_FILE_ALREADY_EXIST;
    if (!Fits(*r.drive, DriveHostPath(config, *r.drive), info->size, 0))
        return ECONA_MEMORY_FULL;
    TransferSpec t;
    t.data = static_cast<const char*>(data);
    t.size = info->size;
    t.dest = r.host + "/" + info->name;
    t.direct = true;
    t.tempDir = PhoneTempDir(state->serial);
    t.serial = state->serial;
    t.toPhone = true;
    // Only a nonzero time is passed on; with zero, t.mtime keeps its default.
    if (FileTimeToTicks(info->time) != 0)
        t.mtime = HostTime(config, info->time);
    // Unlike CONACopyFile, this sets no busy flag before running the transfer.
    return RunTransfer(t);
}

} // extern "C"
} // namespace kestrune
