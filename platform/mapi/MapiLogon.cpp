/*
 * Counts MAPIInitialize calls against MAPIUninitialize calls. While the count is above zero, it
 * logs on only to the default profile by opening a Maildir session at the path from the registry
 * setting, or else at ~/Maildir.
 */
#include "platform/mapi/MapiLogon.h"

#include "platform/mapi/MaildirStore.h"
#include "platform/paths/LocalPath.h"
#include "platform/registry/RegKey.h"

#include <atomic>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace kestrune::mapi {

namespace {

std::atomic<int> g_initialized{0};

// Takes HOME when it is set and non-empty, then the password entry's home folder, else an empty
// string.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return std::string();
}

} // namespace

HRESULT MAPIInitialize(ULONG) {
    ++g_initialized;
    return S_OK;
}

void MAPIUninitialize() {
    int n = g_initialized.load();
    // On failure, compare_exchange_weak reloads n, so the loop retries until the decrement
    // succeeds. The count stops at 0, and extra calls change nothing.
    while (n > 0 && !g_initialized.compare_exchange_weak(n, n - 1)) {
    }
}

std::string DefaultProfileMaildir() {
    RegKey key;
    std::string value;
    if (key.Open(HKEY_CURRENT_USER, kProfileKey, KEY_READ) == ERROR_SUCCESS &&
        key.QueryString(kProfileMaildirValue, value) == ERROR_SUCCESS && !value.empty()) {
        const auto mapped = paths::MapLocalPath(value);
        // An unmappable setting gives an empty path rather than falling back to ~/Maildir.
        return mapped ? mapped.path : std::string();
    }
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/Maildir";
}

HRESULT MAPILogonEx(ULONG, const char* profile, const char* password, ULONG flags,
                    std::shared_ptr<IMAPISession>& out) {
    out.reset();
    if (g_initialized.load() <= 0)
        return MAPI_E_NOT_INITIALIZED;
    // Any non-empty profile or password, or flags without MAPI_USE_DEFAULT, fails before the store
    // is touched.
    if ((profile && *profile) || (password && *password) || !(flags & MAPI_USE_DEFAULT))
        return MAPI_E_LOGON_FAILED;
    return OpenMaildirSession(DefaultProfileMaildir(), out);
}

} // namespace kestrune::mapi
