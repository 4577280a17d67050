#include "platform/conapi/ConaModulePath.h"

#include "platform/conapi/ConaApi.h"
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
    if (path.empty())
        path = Configured(HKEY_LOCAL_MACHINE);
    const std::string fallback = ConaApi::DefaultModulePath();
    if (path.empty())
        return fallback;
    if (path[0] != '/')
        path = fallback.substr(0, fallback.find_last_of('/') + 1) + path;
    return path;
}

} // namespace kestrune
