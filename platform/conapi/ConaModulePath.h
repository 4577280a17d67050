#pragma once
// Which connectivity module the phone link loads: the string value
// "ConnectivityModule" of "Software\Kestrune\platform", read from
// HKEY_CURRENT_USER and then HKEY_LOCAL_MACHINE. A relative path is taken
// from the modules' folder (paths::ModuleDir). Without the setting the
// simulator there is loaded; so it is in place of a module the machine's
// value names that anyone but root could change (paths::IsTrustedPath).
#include <string>

namespace kestrune {

constexpr const char* kConaSettingsKey = "Software\\Kestrune\\platform";
constexpr const char* kConaModuleValue = "ConnectivityModule";

std::string ConaModulePath();

} // namespace kestrune
