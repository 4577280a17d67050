/*
 * Builds the connection manager's command line from the registry or the program folder, then
 * starts it. It uses a launcher that tests can replace, or else a detached spawn with null
 * streams. The launcher lives in a function-local static guarded by its own mutex.
 * StartConnectionManager copies the launcher under the lock and calls it outside the lock, so a
 * launcher may itself call SetConnectionManagerLauncher without deadlock.
 */
#include "kestrune/phone/nokfs/ConnectionManager.h"

#include <mutex>

#include "kestrune/core/settings/ApplicationFolder.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/conapi/ConaModulePath.h"
#include "platform/process/Spawn.h"
#include "platform/registry/RegKey.h"

namespace kestrune {

namespace {

std::mutex& LauncherMutex() {
    static std::mutex m;
    return m;
}

ConnectionManagerLauncher& Launcher() {
    static ConnectionManagerLauncher launcher;
    return launcher;
}

// Empty when either the key or the value is missing, so the caller falls back to the next hive.
std::string Configured(HKEY hive) {
    RegKey key;
    std::string value;
    if (key.Open(hive, kConaSettingsKey) != ERROR_SUCCESS ||
        key.QueryString(kConnectionManagerValue, value) != ERROR_SUCCESS) {
        return std::string();
    }
    return value;
}

bool Spawn(const std::vector<std::string>& command) {
    // No window and no console: what the program prints goes nowhere.
    process::SpawnOptions options;
    options.in = process::Stream::Null();
    options.out = process::Stream::Null();
    options.err = process::Stream::Null();
    const pid_t pid = process::Spawn(command, options);
    if (pid < 0) {
        return false;
    }
    // Collected in the background so the ended child does not linger as a zombie.
    process::ReapInBackground(pid);
    return true;
}

} // namespace

std::vector<std::string> ConnectionManagerCommand() {
    std::string configured = Configured(HKEY_CURRENT_USER);
    if (configured.empty()) {
        configured = Configured(HKEY_LOCAL_MACHINE);
    }
    if (!configured.empty()) {
        return {configured};
    }
    // With neither hive configured, the folder is joined to the name without a separator, so the
    // folder must end in one.
    std::string folder = ApplicationFolder().empty() ? ExecutableFolder() : ApplicationFolder();
    return {folder + "kestrune-phone", "list"};
}

void SetConnectionManagerLauncher(ConnectionManagerLauncher launcher) {
    std::lock_guard<std::mutex> lock(LauncherMutex());
    Launcher() = std::move(launcher);
}

BOOL StartConnectionManager() {
    ConnectionManagerLauncher launcher;
    {
        std::lock_guard<std::mutex> lock(LauncherMutex());
        launcher = Launcher();
    }
    const std::vector<std::string> command = ConnectionManagerCommand();
    // Whether it was found and started is not looked at: the answer is 1.
    if (launcher) {
        launcher(command);
    } else {
        Spawn(command);
    }
    return TRUE;
}

} // namespace kestrune
