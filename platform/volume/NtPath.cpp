/*
 * Turns an NT object name into a POSIX path. It strips one of three DOS-device prefixes, compared
 * without regard to case, and passes the rest to the local path mapper, translating the mapper's
 * errors into NTSTATUS values.
 */
#include "platform/volume/NtPath.h"

#include "platform/paths/LocalPath.h"
#include "platform/win/Utf.h"
#include "platform/win/Win32Error.h"

namespace kestrune::volume {

namespace {

// On a match, removes the prefix from name and returns true. Otherwise name is left unchanged.
bool StripPrefix(std::string_view& name, std::string_view prefix) {
    if (name.size() < prefix.size() || !EqualsNoCase(name.substr(0, prefix.size()), prefix))
        return false;
    name.remove_prefix(prefix.size());
    return true;
}

} // namespace

NTSTATUS NtNameToPosixPath(const std::string& ntName, std::string& posixPath) {
    if (ntName.empty() || ntName.find('\0') != std::string::npos)
        return STATUS_OBJECT_NAME_INVALID;
    std::string_view rest = ntName;
    if (!StripPrefix(rest, "\\??\\") && !StripPrefix(rest, "\\DosDevices\\") &&
        !StripPrefix(rest, "\\GLOBAL??\\"))
        return STATUS_OBJECT_PATH_NOT_FOUND;
    if (rest.empty())
        return STATUS_OBJECT_NAME_INVALID;
    if (rest.front() != '/' && !paths::IsDriveForm(rest))
        return STATUS_OBJECT_PATH_NOT_FOUND;
    paths::MappedPath mapped = paths::MapLocalPath(rest);
    // Only ERROR_PATH_NOT_FOUND becomes a path-not-found status. Every other mapping failure
    // counts as an invalid name.
    if (!mapped)
        return mapped.error == ERROR_PATH_NOT_FOUND ? STATUS_OBJECT_PATH_NOT_FOUND
                                                    : STATUS_OBJECT_NAME_INVALID;
    posixPath = std::move(mapped.path);
    return STATUS_SUCCESS;
}

} // namespace kestrune::volume
