// File copies between the PC and a simulated phone, their progress
// notifications and cancel.
#include "platform/conapi/ConaResultCodes.h"
#include "platform/conapi/sim/HostLookup.h"
#include "platform/conapi/sim/SimRuntime.h"
#include "platform/conapi/sim/SimTransfer.h"
#include "platform/paths/Locations.h"

#include <sys/stat.h>
#include <thread>

using namespace kestrune;
using namespace kestrune::conasim;

namespace {

// "/tmp/a/b" gives "/tmp/a", "/x" gives "/", and "a" gives ".".
std::string Dirname(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// "/tmp/a.txt" gives "a.txt"; a path ending in "/" gives "".
std::string Basename(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Phone to PC: name in the phone folder source, to the PC file target (or
// into the PC folder target).
std::uint32_t PrepareDownload(const FsState& state, const DeviceConfig& config, bool overwrite,
                              const char* name, const std::string& source,
                              const std::string& target, TransferSpec* t, std::string* subject) {
    // The order of the checks decides which code a bad call gets: pointer, name, phone folder,
    // phone file, then the PC target.
    if (!name)
        return ECONA_INVALID_POINTER;
    if (!IsValidLookupName(name))
        return ECONA_FILE_NAME_INVALID;
    PhoneLocation loc;
    if (const std::uint32_t e = ParseFolder(state, source.c_str(), &loc))
        return e;
    *subject = loc.Child(name).Text();
    ResolvedFolder r;
    if (const std::uint32_t e = ResolveFolder(config, loc, &r))
        return e;
    const auto entry = FindFile(r, name);
    if (!entry)
        return ECONA_FILE_NOT_FOUND;
    // Only absolute PC paths are accepted.
    if (target.empty() || target[0] != '/')
        return ECONA_INVALID_PARAMETER;
    std::string dest = target;
    struct stat st;
    // An existing PC folder as the target means "into it, under the phone file's name": target
    // "/tmp" with file "a.jpg" gives "/tmp/a.jpg".
    if (stat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        dest += "/" + entry->name;
    // lstat, so a link at dest counts as existing and is not followed for the folder test.
    if (lstat(dest.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || !overwrite)
            return ECONA_FILE_ALREADY_EXIST;
    } else {
        // direct is set here only when nothing exists at dest yet.
        t->direct = true;
    }
    // The destination's folder must exist, and it also serves as the transfer's tempDir.
    const std::string dir = Dirname(dest);
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ECONA_FOLDER_NOT_FOUND;
    t->source = entry->host;
    t->size = entry->size;
    t->dest = dest;
    t->tempDir = dir;
    t->toPhone = false;
    // The copied file gets the time the phone reports for it, so skew and FAT rounding apply.
    t->mtime = PhoneTimeSpec(config, entry->mtime);
    return 0;
}

// PC to phone: the PC file source into the phone folder target, as name or
// under the PC file's own name.
std::uint32_t PrepareUpload(const FsState& state, const DeviceConfig& config, bool overwrite,
                            const char* name, const std::string& source, const std::string& target,
                            TransferSpec* t, std::string* subject) {
    // The source must be an absolute path to a regular file (stat follows links); anything else
    // gives FILE_NOT_FOUND.
    struct stat st;
    if (source.empty() || source[0] != '/' || stat(source.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return ECONA_FILE_NOT_FOUND;
    // A null name keeps the PC file's own name: "/home/u/a.txt" becomes "a.txt".
    const std::string phoneName = name ? std::string(name) : Basename(source);
    if (!IsValidNewName(phoneName))
        return ECONA_FILE_NAME_INVALID;
    PhoneLocation loc;
    if (const std::uint32_t e = ParseFolder(state, target.c_str(), &loc))
        return e;
    *subject = loc.Child(phoneName).Text();
    ResolvedFolder r;
    if (const std::uint32_t e = ResolveFolder(config, loc, &r))
        return e;
    // The root only lists drives, so nothing can be written there.
    if (r.root)
        return ECONA_FOLDER_NO_PERMISSION;
    const auto existing = FindEntry(r.host, phoneName);
    // An existing folder of that name always blocks the copy; an existing file blocks it only
    // without overwrite.
    if (existing && (existing->folder || !overwrite))
        return ECONA_FILE_ALREADY_EXIST;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Files must fit the 32-bit sizes the phone side uses, so 0xFFFFFFFF bytes is the largest
    // accepted.
    if (size > 0xFFFFFFFFull)
        return ECONA_FILE_TOO_BIG_DEVICE;
    // When a file is replaced, its current size is passed to Fits along with the new size.
    if (!Fits(*r.drive, DriveHostPath(config, *r.drive), size, existing ? existing->size : 0))
        return ECONA_MEMORY_FULL;
    const std::string tempDir = PhoneDir(state.serial) + "/.conasim-tmp";
    t->source = source;
    t->size = size;
    // Overwriting writes to the existing entry's host path; a new file goes to r.host plus
    // phoneName.
    t->dest = existing ? existing->host : r.host + "/" + phoneName;
    t->direct = !existing;
    t->tempDir = tempDir;
    t->toPhone = true;
    // The phone file takes the PC file's time, as the phone lists it.
    struct timespec time = st.st_mtim;
    // Subtracting the skew undoes the seconds the phone adds to every reported time, so the phone
    // lists the file with the PC file's time.
    time.tv_sec -= static_cast<time_t>(config.timeSkew);
    t->mtime = time;
    return 0;
}

} // namespace

namespace kestrune {
extern "C" {

std::uint32_t CONACopyFile(FSHANDLE fs, std::uint32_t options, const char* name, const char* source,
                           const char* target) {
    const PhoneFiles::CallScope call;
    SimRuntime& rt = SimRuntime::Get();
    std::shared_ptr<FsState> state;
    DeviceConfig config;
    if (const std::uint32_t r = BeginFsCall(fs, &state, &config))
        return r;
    if (!source || !target)
        return ECONA_INVALID_POINTER;
    // Exactly one direction bit must be set; both bits or neither gives INVALID_PARAMETER.
    const std::uint32_t direction = options & (CONA_COPY_PHONE_TO_PC | CONA_COPY_PC_TO_PHONE);
    if (direction != CONA_COPY_PHONE_TO_PC && direction != CONA_COPY_PC_TO_PHONE)
        return ECONA_INVALID_PARAMETER;
    const bool overwrite = options & CONA_COPY_OVERWRITE;
    TransferSpec t;
    std::string subject;
    const std::uint32_t prepared =
        direction == CONA_COPY_PHONE_TO_PC
            ? PrepareDownload(*state, config, overwrite, name, source, target, &t, &subject)
            : PrepareUpload(*state, config, overwrite, name, source, target, &t, &subject);
    // The fault check runs after preparation but before its result is returned, so an injected
    // fault wins over a preparation error on the same call.
    if (const std::uint32_t f = rt.CheckFail("CONACopyFile", state->serial, subject))
        return f;
    if (prepared)
        return prepared;
    t.overwrite = overwrite;
    t.serial = state->serial;
    t.fs = state;
    t.function = direction;
    {
        std::lock_guard<std::mutex> lock(rt.mu);
        // One copy at a time per file-system handle: a second concurrent copy gets
        // CONNECTION_BUSY, and cancel is cleared so an old cancel cannot stop the new copy.
        if (state->busy)
            return ECONA_CONNECTION_BUSY;
        state->busy = true;
        state->cancel = false;
    }
    // The bytes move on the phone's transfer thread, so that progress
    // reaches the listener on another thread than the caller's.
    const std::uint32_t result = rt.transfers.Run(t);
    // Clearing busy under the lock ends the window in which CONACancel returns success for this
    // copy.
    std::lock_guard<std::mutex> lock(rt.mu);
    state->busy = false;
    state->cancel = false;
    return result;
}

// CONACancel only sets a flag under the lock; the running transfer has to notice it.
std::uint32_t CONACancel(FSHANDLE fs) {
    SimRuntime& rt = SimRuntime::Get();
    std::lock_guard<std::mutex> lock(rt.mu);
    std::shared_ptr<FsState> state;
    if (const std::uint32_t e = rt.FindFs(fs, &state))
        return e;
    if (!state->busy)
        return ECONA_NOTHING_TO_CANCEL;
    state->cancel = true; // an ignore-cancel phone accepts it and goes on
    return 0;
}

std::uint32_t CONARegisterFSNotifyIF(FSHANDLE fs, std::uint32_t mode, IFSAPINotify* listener) {
    SimRuntime& rt = SimRuntime::Get();
    std::shared_ptr<FsState> state;
    {
        std::lock_guard<std::mutex> lock(rt.mu);
        if (const std::uint32_t e = rt.FindFs(fs, &state))
            return e;
    }
    // The handle is checked before the pointer, so a bad handle wins over a null listener.
    if (!listener)
        return ECONA_INVALID_POINTER;
    if (const std::uint32_t f = rt.CheckFail("CONARegisterFSNotifyIF", state->serial, ""))
        return f;
    // A unique_lock is needed because cv.wait releases it while waiting.
    std::unique_lock<std::mutex> lock(rt.mu);
    if (mode == CONA_REGISTER) {
        // One listener per handle; registering again fails even with the same pointer.
        if (state->listener)
            return ECONA_REGISTER_ALREADY_DONE;
        state->listener = listener;
        return 0;
    }
    // Unregistering must name the listener that is registered.
    if (mode != CONA_UNREGISTER || state->listener != listener)
        return ECONA_INVALID_PARAMETER;
    // The wait lets a notification already running on another thread finish before the caller may
    // destroy the listener; called from inside that callback it would wait on itself forever,
    // hence the thread check.
    state->listener = nullptr;
    // A notification in flight finishes first, unless we are inside it.
    if (state->callbackThread != std::this_thread::get_id())
        rt.cv.wait(lock, [&] { return state->callbacksInFlight == 0; });
    return 0;
}

} // extern "C"
} // namespace kestrune
