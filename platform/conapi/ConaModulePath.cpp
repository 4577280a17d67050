#include "platform/conapi/ConaModulePath.h"

#include "platform/conapi/ConaApi.h"
#include "platform/paths/TrustedPath.h"
#include "platform/registry/RegKey.h"

namespace kestrune {

namespace {

std::string Configured(HKEY hive) {
    RegKey key;
    std::string value;
    if (key.Open(hive, kConaSettingsKey) != ERROR_SUCCESS ||
        key.QueryString(kConaModuleValue, value) != ERROR_SUCCESS)
        return {};
    return value;
}

} // namespace

std::string ConaModulePath() {
    std::string path = Configured(HKEY_CURRENT_USER);
    const bool machine = path.empty();
    if (machine)
        path = Configured(HKEY_LOCAL_MACHINE);
    const std::string fallback = ConaApi::DefaultModulePath();
    if (path.empty())
        return fallback;
    if (path[0] != '/')
        path = fallback.substr(0, fallback.find_last_of('/') + 1) + path;
    // A module the machine's settings name runs in every user's program: it
    // must be one no one but root could change.
    std::string problem;
    if (machine && !paths::IsTrustedPath(path, &problem)) {
        paths::SayOnce("not loading the module " + path +
                       " the machine's settings name: " + problem);
        return fallback;
    }
    return path;
}

} // namespace kestrune
