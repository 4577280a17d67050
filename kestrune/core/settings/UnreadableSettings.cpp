#include "kestrune/core/settings/UnreadableSettings.h"

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/status/ErrorBox.h"
#include "platform/win/Win32Error.h"

#include <cstdio>

namespace kestrune {

std::string UnreadableSettingsText() {
    std::string path;
    const DWORD error = CSystemProperties::Instance().UserSettingsError(&path);
    if (error == ERROR_SUCCESS)
        return {};
    const char* why = error == ERROR_REGISTRY_CORRUPT     ? "the file is damaged"
                      : error == ERROR_ACCESS_DENIED      ? "access is denied"
                      : error == ERROR_STOPPED_ON_SYMLINK ? "it is a symbolic link, which Kestrune "
                                                            "does not follow"
                                                          : "it is no settings file";
    return "Cannot read the settings in " + path + " (" + why + ", " + Win32ErrorName(error) +
           "). Kestrune runs on its defaults and leaves the file as it is.";
}

bool ReportUnreadableSettings(const char* program) {
    const std::string text = UnreadableSettingsText();
    if (text.empty())
        return false;
    CApplicationLog::Instance().Write("SYSTEM: %s", text.c_str());
    ShowErrorTextAsync(text.c_str());
    std::fprintf(stderr, "%s: %s\n", program, text.c_str());
    return true;
}

} // namespace kestrune
