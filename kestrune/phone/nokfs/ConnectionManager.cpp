#include "kestrune/phone/nokfs/ConnectionManager.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "kestrune/core/settings/ApplicationFolder.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/conapi/ConaModulePath.h"
#include "platform/registry/RegKey.h"

extern char** environ;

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
    if (command.empty()) {
        return false;
    }
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // No window and no console: what the program prints goes nowhere.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return false;
    }
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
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
