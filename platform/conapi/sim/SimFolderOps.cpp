// Creating, deleting and renaming files and folders on a simulated phone.
#include "platform/conapi/ConaResultCodes.h"
#include "platform/conapi/sim/HostLookup.h"
#include "platform/conapi/sim/SimRuntime.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::conasim;

namespace {

// The common start of a call that works on one named entry of a folder.
struct EntryCall {
    std::shared_ptr<FsState> state;
    DeviceConfig config;
    // folder is the parsed parent location; resolved is its host folder, or marks the root of
    // memory drives.
    PhoneLocation folder;
    ResolvedFolder resolved;
};

// Runs the checks shared by every single-entry call in this order: handle, null name, name syntax
// (the caller picks the error code), folder parse, fault hook on the parent-plus-name path, then
// folder resolution. The EntryCall is fully filled only when 0 is returned.
std::uint32_t BeginEntryCall(const char* function, FSHANDLE fs, const char* name,
                             const char* folder, std::uint32_t badName, EntryCall* call) {
    if (const std::uint32_t r = BeginFsCall(fs, &call->state, &call->config))
        return r;
    if (!name)
        return ECONA_INVALID_POINTER;
    if (!IsValidLookupName(name))
        return badName;
    if (const std::uint32_t e = ParseFolder(*call->state, folder, &call->folder))
        return e;
    if (const std::uint32_t f = SimRuntime::Get().CheckFail(function, call->state->serial,
                                                            call->folder.Child(name).Text()))
        return f;
    return ResolveFolder(call->config, call->folder, &call->resolved);
}

// Counts only what ListHost lists, which is regular files and folders.
bool IsEmptyFolder(const std::string& host) {
    return ListHost(host).empty();
}

// Shared by file and folder renames. folder selects the error codes and the kind the old entry
// must have.
std::uint32_t RenameEntry(const char* function, bool folder, FSHANDLE fs, const char* oldName,
                          const char* newName, const char* parent) {
    const std::uint32_t badName = folder ? ECONA_FOLDER_NAME_INVALID : ECONA_FILE_NAME_INVALID;
    const std::uint32_t notFound = folder ? ECONA_FOLDER_NOT_FOUND : ECONA_FILE_NOT_FOUND;
    EntryCall c;
    if (const std::uint32_t r = BeginEntryCall(function, fs, oldName, parent, badName, &c))
        return r;
    if (!newName)
        return ECONA_INVALID_POINTER;
    if (!IsValidNewName(newName))
        return badName;
    // Drives at the root cannot be renamed.
    if (c.resolved.root)
        return ECONA_FOLDER_NO_PERMISSION;
    const auto from = FindEntry(c.resolved.host, oldName);
    // An entry of the other kind is reported as not found, just as a missing one is.
    if (!from || from->folder != folder)
        return notFound;
    const auto to = FindEntry(c.resolved.host, newName);
    // The lookup of newName landing on another entry means the new name is taken; the error
    // matches that entry's kind.
    if (to && to->name != from->name)
        return to->folder ? ECONA_FOLDER_ALREADY_EXIST : ECONA_FILE_ALREADY_EXIST;
    // The phone renames only empty folders; callers copy the content.
    if (folder && !IsEmptyFolder(from->host))
        return ECONA_FOLDER_NOT_EMPTY;
    const std::string target = c.resolved.host + "/" + newName;
    // The lookup of newName lands on the old entry itself under a different spelling, for example
    // renaming "a.txt" to "A.TXT". RENAME_NOREPLACE is skipped because the target names the same
    // entry.
    if (to && to->name == from->name && from->name != newName) {
        // a change of letter case only: same entry, new spelling
        if (std::rename(from->host.c_str(), target.c_str()) != 0)
            return ECONA_FAILED;
        return 0;
    }
    // RENAME_NOREPLACE refuses to overwrite an entry that appears between the check and the move.
    // Renaming an entry to its exact own name also ends here with EEXIST, giving ALREADY_EXIST.
    if (renameat2(AT_FDCWD, from->host.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
        return errno == EEXIST ? (folder ? ECONA_FOLDER_ALREADY_EXIST : ECONA_FILE_ALREADY_EXIST)
                               : ECONA_FAILED;
    return 0;
}

} // namespace

namespace kestrune {
extern "C" {

// BeginEntryCall checks only that name is a valid lookup name; IsValidNewName then applies the
// rule for names that are about to be created.
std::uint32_t CONACreateFolder(FSHANDLE fs, const char* name, const char* target) {
    const PhoneFiles::CallScope call;
    EntryCall c;
    if (const std::uint32_t r =
            BeginEntryCall("CONACreateFolder", fs, name, target, ECONA_FOLDER_NAME_INVALID, &c))
        return r;
    if (!IsValidNewName(name))
        return ECONA_FOLDER_NAME_INVALID;
    if (c.resolved.root)
        return ECONA_FOLDER_NO_PERMISSION;
    // An existing entry of either kind blocks the create, and the error names that entry's kind.
    if (const auto e = FindEntry(c.resolved.host, name))
        return e->folder ? ECONA_FOLDER_ALREADY_EXIST : ECONA_FILE_ALREADY_EXIST;
    // An EEXIST from mkdir, for an entry created after the lookup, is reported as
    // ECONA_FOLDER_ALREADY_EXIST.
    if (mkdir((c.resolved.host + "/" + name).c_str(), 0755) != 0)
        return errno == EEXIST ? ECONA_FOLDER_ALREADY_EXIST : ECONA_FAILED;
    return 0;
}

// The third parameter is ignored.
std::uint32_t CONADeleteFolder(FSHANDLE fs, const char* name, std::uint32_t, const char* parent) {
    const PhoneFiles::CallScope call;
    EntryCall c;
    if (const std::uint32_t r =
            BeginEntryCall("CONADeleteFolder", fs, name, parent, ECONA_FOLDER_NAME_INVALID, &c))
        return r;
    if (c.resolved.root)
        return ECONA_FOLDER_NO_PERMISSION; // a memory drive cannot be deleted
    const auto e = FindEntry(c.resolved.host, name);
    if (!e || !e->folder)
        return ECONA_FOLDER_NOT_FOUND;
    // Only an empty folder goes; content is never removed with it.
    if (rmdir(e->host.c_str()) != 0)
        return errno == ENOTEMPTY || errno == EEXIST ? ECONA_FOLDER_NOT_EMPTY : ECONA_FAILED;
    return 0;
}

std::uint32_t CONADeleteFile(FSHANDLE fs, const char* name, const char* folder) {
    const PhoneFiles::CallScope call;
    EntryCall c;
    if (const std::uint32_t r =
            BeginEntryCall("CONADeleteFile", fs, name, folder, ECONA_FILE_NAME_INVALID, &c))
        return r;
    // There is no separate root check here; FindFile receives the whole resolved folder.
    const auto e = FindFile(c.resolved, name);
    if (!e)
        return ECONA_FILE_NOT_FOUND;
    if (unlink(e->host.c_str()) != 0)
        return ECONA_FAILED;
    return 0;
}

std::uint32_t CONARenameFolder(FSHANDLE fs, const char* oldName, const char* newName,
                               const char* folder) {
    const PhoneFiles::CallScope call;
    // The only difference between the two rename entry points is the folder flag, which selects
    // folder-specific error codes and kind checks.
    return RenameEntry("CONARenameFolder", true, fs, oldName, newName, folder);
}

std::uint32_t CONARenameFile(FSHANDLE fs, const char* oldName, const char* newName,
                             const char* folder) {
    const PhoneFiles::CallScope call;
    return RenameEntry("CONARenameFile", false, fs, oldName, newName, folder);
}

} // extern "C"
} // namespace kestrune
