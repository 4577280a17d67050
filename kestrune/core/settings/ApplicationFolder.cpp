#include "kestrune/core/settings/ApplicationFolder.h"

#include "platform/paths/Locations.h"
#include "platform/paths/ProgramPath.h"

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
    return paths::ProgramFolderWithSlash();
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
