#pragma once
// Registration scripts of the extension libraries, in the manner of a COM
// registrar: a tree of keys below a root, each with its default value and
// named REG_SZ values, and the rule what happens to it when the script is
// registered and unregistered:
//   Normal       created on registration, deleted whole on unregistration;
//   NoRemove     created on registration, never deleted (its listed values and
//                children are still unregistered);
//   ForceRemove  deleted whole and created anew on registration, deleted whole
//                on unregistration.
// Texts may hold "%NAME%" substitutions ("%MODULE%", "%APPID%"); "%%" is "%".
#include "platform/registry/Registry.h"
#include "platform/win/HResult.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::shell {

struct RegScriptKey {
    enum class Mode { Normal, NoRemove, ForceRemove };
    std::string name;
    Mode mode = Mode::Normal;
    std::optional<std::string> defaultValue;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<RegScriptKey> subkeys;
};

struct RegScript {
    HKEY root = HKEY_CLASSES_ROOT;
    std::vector<RegScriptKey> keys;
};

using RegSubstitutions = std::map<std::string, std::string>;

// Writes the script. S_OK, or the registry's error as an HRESULT (the keys
// written before the failure stay).
HRESULT RegisterScript(const RegScript& script, const RegSubstitutions& subs);
// Removes what the script names. Keys that are missing are nothing to remove.
HRESULT UnregisterScript(const RegScript& script, const RegSubstitutions& subs);

// Whether everything the script writes is there already: each key, its
// default value and its values with the script's data.
bool ScriptInPlace(const RegScript& script, const RegSubstitutions& subs);

// The text with its substitutions made.
std::string Substitute(const std::string& text, const RegSubstitutions& subs);

// The script that registers a type library and its dual interfaces
// (TypeLib\{lib}\1.0 and Interface\{iid} below HKEY_CLASSES_ROOT).
struct TypeLibInterface {
    std::string iid;
    std::string name;
};
RegScript TypeLibScript(const std::string& libid, const std::string& name,
                        const std::vector<TypeLibInterface>& interfaces);

} // namespace kestrune::shell
