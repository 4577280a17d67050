// kestrune-settings: builds the settings store as kestrune does at start-up
// (copying the machine defaults the user lacks) and prints the user's
// settings, one "NAME<TAB>VALUE" line each ("-" when a value cannot be read).
// When the user's settings file cannot be read at all (damaged, or no
// settings file) it says so on the error output and exits 1, leaving the
// file as it is. It takes no arguments but --help; any other is refused
// with exit 2 before the store is touched.
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/settings/UnreadableSettings.h"

#include <cstdio>
#include <cstring>

using namespace kestrune;

namespace {

constexpr const char* kUsage = "usage: kestrune-settings\n";

constexpr const char* kHelpDetails =
    "\n"
    "Builds Kestrune's settings store as kestrune does at start-up (copying the\n"
    "machine's defaults the user lacks into the user's settings) and prints the\n"
    "user's settings, one NAME<TAB>VALUE line each (\"-\" when a value cannot be\n"
    "read).\n"
    "\n"
    "Exit 0 when done, 1 when the user's settings file cannot be read (it is\n"
    "left as it is), 2 for a wrong command line.\n";

} // namespace

int main(int argc, char** argv) {
    // The store is built, and so written, only when the command line is right.
    auto isHelp = [](const char* a) {
        return std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0;
    };
    if (argc == 2 && isHelp(argv[1])) {
        std::printf("%s%s", kUsage, kHelpDetails);
        return 0;
    }
    if (argc > 1) {
        const char* wrong = argc > 2 && isHelp(argv[1]) ? argv[2] : argv[1];
        std::fprintf(stderr, "kestrune-settings: unknown argument: %s\n%s", wrong, kUsage);
        return 2;
    }
    CSystemProperties& s = CSystemProperties::Instance();
    if (const std::string problem = UnreadableSettingsText(); !problem.empty()) {
        std::fprintf(stderr, "kestrune-settings: %s\n", problem.c_str());
        return 1;
    }
    using DwordGetter = HRESULT (CSystemProperties::*)(DWORD&, HKEY);
    using StringGetter = HRESULT (CSystemProperties::*)(std::string&, HKEY);
    auto dword = [&s](const char* name, DwordGetter get) {
        DWORD v = 0;
        if (SUCCEEDED((s.*get)(v, HKEY_CURRENT_USER)))
            std::printf("%s\t%u\n", name, static_cast<unsigned>(v));
        else
            std::printf("%s\t-\n", name);
    };
    auto text = [&s](const char* name, StringGetter get) {
        std::string v;
        if (SUCCEEDED((s.*get)(v, HKEY_CURRENT_USER)))
            std::printf("%s\t%s\n", name, v.c_str());
        else
            std::printf("%s\t-\n", name);
    };
    dword("LogWhenStartup", &CSystemProperties::GetLogWhenStartup);
    text("Drive", &CSystemProperties::GetDrive);
    dword("DnDConfirmation", &CSystemProperties::GetDnDConfirmation);
    dword("MountWhenStartup", &CSystemProperties::GetMountWhenStartup);
    text("Image", &CSystemProperties::GetImage);
    dword("ProgressUsed", &CSystemProperties::GetProgressUsed);
    dword("SyncOnExit", &CSystemProperties::GetSyncOnExit);
    dword("SyncTime", &CSystemProperties::GetSyncTime);
    dword("SyncMode", &CSystemProperties::GetSyncMode);
    dword("ImageSize", &CSystemProperties::GetImageSize);
    dword("MailSyncWhenStartup", &CSystemProperties::GetMailSyncWhenStartup);
    dword("RootRefresh", &CSystemProperties::GetRootRefresh);
    dword("FolderRefresh", &CSystemProperties::GetFolderRefresh);
    dword("LockRefresh", &CSystemProperties::GetLockRefresh);
    text("Encoding", &CSystemProperties::GetEncoding);
    dword("ProgressUsedAutoSync", &CSystemProperties::GetProgressUsedAutoSync);
    return 0;
}
