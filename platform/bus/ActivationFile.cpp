/*
 * Writes and removes bus activation files, each a "[D-BUS Service]" section with a Name and an
 * Exec line, in a services directory chosen from KESTRUNE_ROOT, XDG_DATA_HOME or HOME. Writing
 * first checks the bus name and rejects a relative program or any word with a line break or NUL.
 * It then quotes each Exec word, doubles backslashes, writes to a ".tmp" sibling and renames it
 * over the final name. errno values from directory creation, writing or renaming are turned into
 * HRESULTs.
 */
#include "platform/bus/ActivationFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "platform/paths/Locations.h"
#include "platform/paths/ProgramPath.h"

namespace kestrune::bus {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable and an empty one both give an empty string.
    return v && *v ? std::string(v) : std::string();
}

// A bus name: elements of [A-Za-z0-9_-] separated by dots, at least two
// elements, no element starting with a digit, at most 255 characters.
bool IsValidBusName(const std::string& name) {
    // Examples: "a.b" passes; "a..b" fails at the second dot; "1a.b" fails at the leading digit;
    // "ab" has one element and fails.
    if (name.empty() || name.size() > 255 || name.front() == '.' || name.back() == '.')
        return false;
    int elements = 1;
    bool elementStart = true;
    for (char c : name) {
        if (c == '.') {
            if (elementStart)
                return false;
            ++elements;
            elementStart = true;
            continue;
        }
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
        const bool digit = c >= '0' && c <= '9';
        if (!alpha && !(digit && !elementStart))
            return false;
        elementStart = false;
    }
    return elements >= 2;
}

bool HasLineBreakOrNul(const std::string& s) {
    // The explicit length of 3 keeps the NUL in the set; a plain C string would end before it.
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

HRESULT ErrnoHResult(int err) {
    if (err == ENOENT)
        return HRESULT_FROM_WIN32(2);
    if (err == EACCES || err == EPERM || err == EROFS)
        return E_ACCESSDENIED;
    return E_FAIL;
}

} // namespace

std::string ActivationServicesDir() {
    const std::string root = Env("KESTRUNE_ROOT");
    // When KESTRUNE_ROOT is set, its value is not used here; the directory comes from
    // paths::DataDir().
    if (!root.empty())
        return paths::DataDir() + "/dbus-1/services";
    std::string data = Env("XDG_DATA_HOME");
    if (data.empty()) {
        std::string home = Env("HOME");
        // With HOME also unset, the directory falls back to /tmp/.local/share/dbus-1/services.
        data = (home.empty() ? std::string("/tmp") : home) + "/.local/share";
    }
    return data + "/dbus-1/services";
}

std::string ActivationFilePath(const std::string& busName) {
    return ActivationServicesDir() + "/" + busName + ".service";
}

std::string QuoteExecWord(const std::string& word) {
    // Single quotes keep everything as it is; a single quote itself ends
    // the quoted part, is given escaped, and a new quoted part begins.
    std::string out = "'";
    for (char c : word) {
        // Example: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

HRESULT WriteActivationFile(const std::string& busName, const std::string& program,
                            const std::vector<std::string>& args) {
    if (!IsValidBusName(busName) || program.empty() || program.front() != '/' ||
        HasLineBreakOrNul(program))
        return E_INVALIDARG;
    std::string exec = QuoteExecWord(program);
    for (const auto& a : args) {
        if (HasLineBreakOrNul(a))
            return E_INVALIDARG;
        exec += " " + QuoteExecWord(a);
    }
    const std::string dir = ActivationServicesDir();
    // The directory is created with mode 0700 if it is missing.
    if (!paths::EnsureDir(dir, 0700))
        return ErrnoHResult(errno);
    const std::string path = ActivationFilePath(busName);
    // Writing to a sibling and renaming means the bus never sees a half-written file under the
    // final name.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return ErrnoHResult(errno);
        // The bus reads the file with backslash escapes before it splits
        // the Exec line into words, so each backslash is written doubled.
        std::string escaped;
        for (char c : exec) {
            if (c == '\\')
                escaped += '\\';
            escaped += c;
        }
        out << "[D-BUS Service]\nName=" << busName << "\nExec=" << escaped << "\n";
        out.flush();
        if (!out) {
            std::remove(tmp.c_str());
            return E_FAIL;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        std::remove(tmp.c_str());
        return ErrnoHResult(err);
    }
    return S_OK;
}

HRESULT RemoveActivationFile(const std::string& busName) {
    if (!IsValidBusName(busName))
        return E_INVALIDARG;
    // A file that is already gone counts as removed, so a repeated call also returns S_OK.
    if (unlink(ActivationFilePath(busName).c_str()) != 0 && errno != ENOENT)
        return ErrnoHResult(errno);
    return S_OK;
}

std::string CurrentProgramPath() {
    return paths::ProgramFile();
}

} // namespace kestrune::bus
