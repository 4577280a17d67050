#include "NtPath.h"

#include "win/Utf.h"

namespace kestrune::volume {

namespace {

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
    if (!rest.empty() && rest.front() == '/') {
        posixPath.assign(rest);
        return STATUS_SUCCESS;
    }
    // Only the system drive maps to the host's tree; the other letters are
    // drives of this system itself, which never hold a volume target.
    if (rest.size() < 3 || (rest[0] != 'C' && rest[0] != 'c') || rest[1] != ':' || rest[2] != '\\')
        return STATUS_OBJECT_PATH_NOT_FOUND;
    rest.remove_prefix(2);
    std::string path;
    path.reserve(rest.size());
    for (char c : rest)
        path.push_back(c == '\\' ? '/' : c);
    posixPath = std::move(path);
    return STATUS_SUCCESS;
}

} // namespace kestrune::volume
