/*
 * Works out the program's folders from the environment: KESTRUNE_ROOT, when set, puts every folder
 * under one root; otherwise the XDG variables or their usual defaults below HOME are used, each
 * with "/kestrune" appended. MachineDir differs in that a named machine folder wins even over
 * KESTRUNE_ROOT. EnsureDir creates a folder chain from the top down.
 */
#include "platform/paths/Locations.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::paths {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable and an empty one are treated alike.
    return v && *v ? std::string(v) : std::string();
}

std::string Home() {
    std::string h = Env("HOME");
    return h.empty() ? std::string("/tmp") : h;
}

std::string Root() {
    return Env("KESTRUNE_ROOT");
}

std::string Xdg(const char* var, const std::string& fallback) {
    std::string v = Env(var);
    return (v.empty() ? fallback : v) + "/kestrune";
}

} // namespace

std::string ConfigDir() {
    const std::string r = Root();
    return r.empty() ? Xdg("XDG_CONFIG_HOME", Home() + "/.config") : r + "/config";
}

// The machine folder a process named (NameMachineDir); kept in its
// environment, so that the modules it loads, each with its own copy of this
// code, use that folder too.
constexpr const char* kNamedMachineDir = "KESTRUNE_MACHINE_DIR";

void NameMachineDir(const std::string& dir) {
    // setenv is called with overwrite set, so the last NameMachineDir in the process wins.
    setenv(kNamedMachineDir, dir.c_str(), 1);
}

bool MachineDirNamed() {
    return !Env(kNamedMachineDir).empty();
}

std::string MachineDir() {
    if (MachineDirNamed())
        return Env(kNamedMachineDir);
    const std::string r = Root();
    return r.empty() ? std::string("/etc/kestrune") : r + "/machine";
}

std::string StateDir() {
    const std::string r = Root();
    return r.empty() ? Xdg("XDG_STATE_HOME", Home() + "/.local/state") : r + "/state";
}

std::string DataDir() {
    const std::string r = Root();
    return r.empty() ? Xdg("XDG_DATA_HOME", Home() + "/.local/share") : r + "/data";
}

std::string RuntimeDir() {
    const std::string r = Root();
    if (!r.empty())
        return r + "/run";
    std::string v = Env("XDG_RUNTIME_DIR");
    if (v.empty())
        v = "/tmp/kestrune-" + std::to_string(getuid());
    return v + "/kestrune";
}

std::string DrivesDir() {
    const std::string r = Root();
    return r.empty() ? Home() + "/Kestrune" : r + "/drives";
}

bool EnsureDir(const std::string& dir, unsigned mode) {
    if (dir.empty())
        return false;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    const auto slash = dir.find_last_of('/');
    // Parents are made first by recursion; slash > 0 stops at the root, so "/a" does not try to
    // create an empty path.
    if (slash != std::string::npos && slash > 0 && !EnsureDir(dir.substr(0, slash), mode))
        return false;
    // An EEXIST from mkdir counts as success.
    if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
        return false;
    return true;
}

} // namespace kestrune::paths
