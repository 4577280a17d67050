#include "kestrune/core/settings/ApplicationFolder.h"

#include "platform/paths/Locations.h"

#include <limits.h>
#include <mutex>
#include <unistd.h>

namespace kestrune {

namespace {

std::mutex& FolderMutex() {
    static std::mutex m;
    return m;
}

std::string& FolderValue() {
    static std::string folder;
    return folder;
}

} // namespace

std::string ExecutableFolder() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return std::string();
    const std::string path(buf, static_cast<std::size_t>(n));
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ApplicationFolder() {
    std::lock_guard lock(FolderMutex());
    return FolderValue();
}

void SetApplicationFolder(const std::string& folder) {
    std::lock_guard lock(FolderMutex());
    FolderValue() = folder;
}

std::string LogAndDumpFolder(const std::string& programFolder) {
    if (!programFolder.empty() && access(programFolder.c_str(), W_OK) == 0)
        return programFolder.back() == '/' ? programFolder : programFolder + "/";
    const std::string state = paths::StateDir();
    paths::EnsureDir(state, 0700);
    return state + "/";
}

} // namespace kestrune
