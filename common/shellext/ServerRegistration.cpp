/*
 * Builds the registry scripts of an extension library and registers, removes or installs them.
 * AllScripts fixes the order: the application script, then each class's scripts followed by its
 * extras, then the type library. RegisterServer walks that order forward and stops at the first
 * failure. UnregisterServer moves the application script to the end and carries on past failures.
 * InstallMachineScripts touches only the HKEY_LOCAL_MACHINE scripts, and every call gets the same
 * %MODULE%, %MODULEDIR% and %APPID% values from Subs.
 */
#include "common/shellext/ServerRegistration.h"

#include <algorithm>
#include <filesystem>

namespace kestrune::shellext {

using shell::RegScript;
using shell::RegScriptKey;
using Mode = RegScriptKey::Mode;

RegScript AppIdScript(const std::string& name, const std::string& moduleFile) {
    // NoRemove keeps the shared AppID key when the script is removed; only the two subkeys below
    // it belong to this library.
    RegScriptKey appId{"AppID", Mode::NoRemove, {}, {}, {}};
    appId.subkeys.push_back({"%APPID%", Mode::Normal, name, {}, {}});
    appId.subkeys.push_back({moduleFile, Mode::Normal, {}, {{"AppID", "%APPID%"}}, {}});
    return RegScript{HKEY_CLASSES_ROOT, {appId}};
}

std::vector<RegScript> ClassScripts(const ClassRegistration& c) {
    RegScript classes{HKEY_CLASSES_ROOT, {}};
    RegScriptKey versioned{c.progId, Mode::Normal, c.description, {}, {}};
    versioned.subkeys.push_back({"CLSID", Mode::Normal, c.clsid, {}, {}});
    RegScriptKey independent{c.versionIndependentProgId, Mode::Normal, c.description, {}, {}};
    independent.subkeys.push_back({"CLSID", Mode::Normal, c.clsid, {}, {}});
    independent.subkeys.push_back({"CurVer", Mode::Normal, c.progId, {}, {}});

    // ForceRemove deletes an existing class key before it is written, so subkeys left from an
    // earlier registration do not survive.
    RegScriptKey cls{c.clsid, Mode::ForceRemove, c.description, {}, {}};
    cls.subkeys.push_back({"ProgID", Mode::Normal, c.progId, {}, {}});
    cls.subkeys.push_back(
        {"VersionIndependentProgID", Mode::Normal, c.versionIndependentProgId, {}, {}});
    cls.subkeys.push_back({"Programmable", Mode::ForceRemove, {}, {}, {}});
    cls.subkeys.push_back(
        {"InprocServer32", Mode::Normal, "%MODULE%", {{"ThreadingModel", "Apartment"}}, {}});
    if (c.withAppId)
        cls.values.push_back({"AppID", "%APPID%"});
    cls.subkeys.push_back({"TypeLib", Mode::Normal, c.typeLib, {}, {}});

    classes.keys.push_back(std::move(versioned));
    classes.keys.push_back(std::move(independent));
    // The class key sits under a NoRemove CLSID key, so unregistering deletes this class but never
    // HKCR\CLSID itself.
    classes.keys.push_back(RegScriptKey{"CLSID", Mode::NoRemove, {}, {}, {cls}});
    std::vector<RegScript> out{classes};
    // The extras come after the class's own script, so the handler keys and overlay identifiers
    // are written once the class key exists.
    out.insert(out.end(), c.extra.begin(), c.extra.end());
    return out;
}

namespace {

shell::RegSubstitutions Subs(const std::string& modulePath, const std::string& appId) {
    return {{"MODULE", modulePath},
            {"MODULEDIR", std::filesystem::path(modulePath).parent_path().string()},
            {"APPID", appId}};
}

} // namespace

namespace {

bool IsMachine(const RegScript& s) {
    return s.root == HKEY_LOCAL_MACHINE;
}

// Every script of the registration in the order it is registered.
std::vector<RegScript> AllScripts(const ServerRegistration& r) {
    std::vector<RegScript> all{r.application};
    for (const ClassRegistration& c : r.classes)
        for (RegScript& s : ClassScripts(c))
            all.push_back(std::move(s));
    all.push_back(r.typeLib);
    return all;
}

} // namespace

HRESULT RegisterServer(const ServerRegistration& r, const std::string& modulePath,
                       const std::string& appId) {
    const auto subs = Subs(modulePath, appId);
    for (const RegScript& s : AllScripts(r)) {
        // A machine script that already matches after substitution is skipped; one that does not
        // match is written and can fail the whole call.
        if (IsMachine(s) && shell::ScriptInPlace(s, subs))
            continue;
        if (const HRESULT hr = shell::RegisterScript(s, subs); FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT UnregisterServer(const ServerRegistration& r, const std::string& modulePath,
                         const std::string& appId, bool withMachine) {
    const auto subs = Subs(modulePath, appId);
    // Classes and type library first, then the application script.
    std::vector<RegScript> all = AllScripts(r);
    // Rotating by one moves only the application script from the front to the back; the classes
    // and the type library keep their relative order.
    std::rotate(all.begin(), all.begin() + 1, all.end());
    HRESULT result = S_OK;
    for (const RegScript& s : all) {
        if (IsMachine(s) && !withMachine)
            continue;
        // A failure does not stop removal: the remaining scripts are still removed, and the last
        // failing result is returned.
        if (const HRESULT hr = shell::UnregisterScript(s, subs); FAILED(hr))
            result = hr;
    }
    return result;
}

HRESULT InstallMachineScripts(const ServerRegistration& r, const std::string& modulePath,
                              const std::string& appId, bool install) {
    const auto subs = Subs(modulePath, appId);
    HRESULT result = S_OK;
    for (const RegScript& s : AllScripts(r)) {
        if (!IsMachine(s))
            continue;
        const HRESULT hr =
            install ? shell::RegisterScript(s, subs) : shell::UnregisterScript(s, subs);
        // Installing stops at the first failure, while removing carries on and reports the last
        // failure.
        if (FAILED(hr)) {
            if (install)
                return hr;
            result = hr;
        }
    }
    return result;
}

} // namespace kestrune::shellext
