#include "common/shellext/ServerRegistration.h"

#include <filesystem>

namespace kestrune::shellext {

using shell::RegScript;
using shell::RegScriptKey;
using Mode = RegScriptKey::Mode;

RegScript AppIdScript(const std::string& name, const std::string& moduleFile) {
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
    classes.keys.push_back(RegScriptKey{"CLSID", Mode::NoRemove, {}, {}, {cls}});
    std::vector<RegScript> out{classes};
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

HRESULT RegisterServer(const ServerRegistration& r, const std::string& modulePath,
                       const std::string& appId) {
    const auto subs = Subs(modulePath, appId);
    HRESULT hr = shell::RegisterScript(r.application, subs);
    if (FAILED(hr))
        return hr;
    for (const ClassRegistration& c : r.classes)
        for (const RegScript& s : ClassScripts(c))
            if (FAILED(hr = shell::RegisterScript(s, subs)))
                return hr;
    return shell::RegisterScript(r.typeLib, subs);
}

HRESULT UnregisterServer(const ServerRegistration& r, const std::string& modulePath,
                         const std::string& appId) {
    const auto subs = Subs(modulePath, appId);
    HRESULT result = S_OK;
    for (const ClassRegistration& c : r.classes)
        for (const RegScript& s : ClassScripts(c))
            if (const HRESULT hr = shell::UnregisterScript(s, subs); FAILED(hr))
                result = hr;
    if (const HRESULT hr = shell::UnregisterScript(r.typeLib, subs); FAILED(hr))
        result = hr;
    if (const HRESULT hr = shell::UnregisterScript(r.application, subs); FAILED(hr))
        result = hr;
    return result;
}

} // namespace kestrune::shellext
