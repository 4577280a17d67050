/*
 * Walks registration scripts key by key against the registry through RegKey, passing every name,
 * value name and data through Substitute first. Registration creates keys and writes values
 * top-down. Unregistration removes each key according to its mode. Checking compares the registry
 * with what the script would write. TypeLibScript builds one such script for a type library.
 */
#include "platform/shell/Registrar.h"

#include "platform/registry/RegKey.h"

namespace kestrune::shell {

std::string Substitute(const std::string& text, const RegSubstitutions& subs) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // The name runs to the next '%'. For "%MODULEDIR%\x" with MODULEDIR set to "/opt/k" the
        // result is "/opt/k\x". A name with no entry is copied with both signs, and a '%' with no
        // closing one copies the rest of the text unchanged.
        const auto end = text.find('%', i + 1);
        if (end == std::string::npos) {
            out += text.substr(i);
            break;
        }
        const std::string name = text.substr(i + 1, end - i - 1);
        if (name.empty()) {
            out += '%';
        } else if (auto it = subs.find(name); it != subs.end()) {
            out += it->second;
        } else {
            out += text.substr(i, end - i + 1);
        }
        // Skips past the closing '%' so it is not read as the start of another name.
        i = end;
    }
    return out;
}

namespace {

LONG RegisterKey(HKEY parent, const RegScriptKey& k, const RegSubstitutions& subs) {
    const std::string name = Substitute(k.name, subs);
    if (k.mode == RegScriptKey::Mode::ForceRemove) {
        // A missing key is nothing to remove; any other failure stops before the key is written.
        const LONG rc = RegDeleteTree(parent, name.c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            return rc;
    }
    RegKey key;
    LONG rc = key.Create(parent, name);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (k.defaultValue && (rc = key.SetString("", Substitute(*k.defaultValue, subs))) != 0)
        return rc;
    for (const auto& [valueName, data] : k.values)
        if ((rc = key.SetString(Substitute(valueName, subs), Substitute(data, subs))) != 0)
            return rc;
    // Each child is written below this key's handle, depth first, and the first failure ends the
    // whole walk.
    for (const RegScriptKey& sub : k.subkeys)
        if ((rc = RegisterKey(key.Get(), sub, subs)) != ERROR_SUCCESS)
            return rc;
    return ERROR_SUCCESS;
}

LONG UnregisterKey(HKEY parent, const RegScriptKey& k, const RegSubstitutions& subs) {
    const std::string name = Substitute(k.name, subs);
    // Normal and ForceRemove keys go whole with their subtree; a key already gone counts as
    // removed.
    if (k.mode != RegScriptKey::Mode::NoRemove) {
        const LONG rc = RegDeleteTree(parent, name.c_str());
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
    }
    RegKey key;
    LONG rc = key.Open(parent, name, KEY_READ | KEY_WRITE);
    if (rc == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS)
        return rc;
    // A NoRemove key loses only its listed values, not its default value, and its children follow
    // their own modes.
    for (const auto& [valueName, data] : k.values) {
        rc = key.DeleteValue(Substitute(valueName, subs));
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            return rc;
    }
    for (const RegScriptKey& sub : k.subkeys)
        if ((rc = UnregisterKey(key.Get(), sub, subs)) != ERROR_SUCCESS)
            return rc;
    return ERROR_SUCCESS;
}

bool KeyInPlace(HKEY parent, const RegScriptKey& k, const RegSubstitutions& subs) {
    RegKey key;
    // Only what the script lists is compared: extra values or subkeys in the registry do not
    // matter, and a missing key fails.
    if (key.Open(parent, Substitute(k.name, subs), KEY_READ) != ERROR_SUCCESS)
        return false;
    std::string data;
    if (k.defaultValue &&
        (key.QueryString("", data) != ERROR_SUCCESS || data != Substitute(*k.defaultValue, subs)))
        return false;
    for (const auto& [valueName, expected] : k.values)
        if (key.QueryString(Substitute(valueName, subs), data) != ERROR_SUCCESS ||
            data != Substitute(expected, subs))
            return false;
    for (const RegScriptKey& sub : k.subkeys)
        if (!KeyInPlace(key.Get(), sub, subs))
            return false;
    return true;
}

} // namespace

bool ScriptInPlace(const RegScript& script, const RegSubstitutions& subs) {
    for (const RegScriptKey& k : script.keys)
        if (!KeyInPlace(script.root, k, subs))
            return false;
    return true;
}

HRESULT RegisterScript(const RegScript& script, const RegSubstitutions& subs) {
    // Stops at the first key that fails.
    for (const RegScriptKey& k : script.keys)
        if (const LONG rc = RegisterKey(script.root, k, subs); rc != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(rc);
    return S_OK;
}

HRESULT UnregisterScript(const RegScript& script, const RegSubstitutions& subs) {
    HRESULT result = S_OK;
    // Unlike registration, every top-level key is tried, and the last failure is the one returned.
    for (const RegScriptKey& k : script.keys)
        if (const LONG rc = UnregisterKey(script.root, k, subs); rc != ERROR_SUCCESS)
            result = HRESULT_FROM_WIN32(rc);
    return result;
}

RegScript TypeLibScript(const std::string& libid, const std::string& name,
                        const std::vector<TypeLibInterface>& interfaces) {
    using Mode = RegScriptKey::Mode;
    // Builds TypeLib\{libid}\1.0 with the library's name as default value, 0\win32 pointing at
    // %MODULE%, FLAGS and HELPDIR. The caller's substitutions must supply MODULE and MODULEDIR, or
    // the texts keep them literally.
    RegScriptKey version{"1.0", Mode::Normal, name, {}, {}};
    version.subkeys.push_back(
        RegScriptKey{"0", Mode::Normal, {}, {}, {{"win32", Mode::Normal, "%MODULE%", {}, {}}}});
    version.subkeys.push_back(RegScriptKey{"FLAGS", Mode::Normal, "0", {}, {}});
    version.subkeys.push_back(RegScriptKey{"HELPDIR", Mode::Normal, "%MODULEDIR%", {}, {}});
    RegScriptKey lib{libid, Mode::Normal, {}, {}, {version}};

    RegScript script;
    script.root = HKEY_CLASSES_ROOT;
    // TypeLib and Interface are NoRemove, so unregistering deletes only this library's key and the
    // listed interfaces' keys.
    script.keys.push_back(RegScriptKey{"TypeLib", Mode::NoRemove, {}, {}, {lib}});
    RegScriptKey interfaceKey{"Interface", Mode::NoRemove, {}, {}, {}};
    for (const TypeLibInterface& i : interfaces) {
        RegScriptKey k{i.iid, Mode::Normal, i.name, {}, {}};
        // The automation marshaller of dual interfaces.
        k.subkeys.push_back(RegScriptKey{
            "ProxyStubClsid32", Mode::Normal, "{00020424-0000-0000-C000-000000000046}", {}, {}});
        k.subkeys.push_back(RegScriptKey{"TypeLib", Mode::Normal, libid, {{"Version", "1.0"}}, {}});
        interfaceKey.subkeys.push_back(std::move(k));
    }
    script.keys.push_back(std::move(interfaceKey));
    return script;
}

} // namespace kestrune::shell
