#include "platform/paths/InstallLayout.h"

#include "platform/paths/ProgramPath.h"

#include <filesystem>
#include <system_error>

// The ways between the installation's folders, as the build configured them
// (cmake/KestruneInstall.cmake).
#if !defined(KESTRUNE_BIN_TO_MODULES) || !defined(KESTRUNE_MODULES_TO_DATA)
#error "the build names the installation's folders"
#endif

namespace kestrune::paths {

namespace {

// folder/way when that is a folder, else folder.
std::string InstalledOr(const std::string& folder, const char* way) {
    const std::filesystem::path installed =
        (std::filesystem::path(folder) / way).lexically_normal();
    std::error_code ec;
    if (std::filesystem::is_directory(installed, ec))
        return installed.string();
    return folder;
}

} // namespace

std::string ModuleDir() {
    return ModuleDirOf(ProgramDir());
}

std::string ModuleDirOf(const std::string& programFolder) {
    return InstalledOr(programFolder, KESTRUNE_BIN_TO_MODULES);
}

std::string ModuleDataDirOf(const std::string& moduleFolder) {
    return InstalledOr(moduleFolder, KESTRUNE_MODULES_TO_DATA);
}

} // namespace kestrune::paths
