#pragma once
// The whole content of a registry tree as text, for tests that compare the
// registry before and after an operation.
#include "platform/registry/RegKey.h"

#include <string>
#include <vector>

namespace kestrune::shell::testing {

inline void DumpKey(HKEY key, const std::string& path, std::string& out) {
    RegKey k;
    if (k.Open(key, path) != ERROR_SUCCESS)
        return;
    out += "[" + path + "]\n";
    std::vector<RegNamedValue> values;
    k.Values(values);
    for (const RegNamedValue& v : values) {
        out += "  " + v.name + " type " + std::to_string(v.value.type) + " =";
        for (BYTE b : v.value.data)
            out += " " + std::to_string(b);
        out += "\n";
    }
    std::vector<std::string> names;
    k.SubKeyNames(names);
    for (const std::string& n : names)
        DumpKey(key, path.empty() ? n : path + "\\" + n, out);
}

// Every key and value of HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
inline std::string DumpRegistry() {
    std::string out = "HKLM\n";
    DumpKey(HKEY_LOCAL_MACHINE, "", out);
    out += "HKCU\n";
    DumpKey(HKEY_CURRENT_USER, "", out);
    return out;
}

} // namespace kestrune::shell::testing
