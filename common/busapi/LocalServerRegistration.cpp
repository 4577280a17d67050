/*
 * Describes each local server class once, as a LocalServerClass, and derives from it both the bus
 * activation file and two registry scripts under HKEY_CLASSES_ROOT. The first script holds the
 * AppID entries; the second holds the two ProgIDs and the CLSID key. Subs supplies the values for
 * the %MODULE% and %APPID% placeholders. Registering writes the activation file, then the scripts
 * in order, and stops at the first failure. Unregistering removes the activation file and the
 * scripts in reverse, continues past failures, and returns the last one.
 */
#include "common/busapi/LocalServerRegistration.h"

#include "common/busapi/BusNames.h"
#include "platform/bus/ActivationFile.h"
#include "platform/shell/Registrar.h"

#include <vector>

namespace kestrune::busapi {

namespace {

using shell::RegScript;
using shell::RegScriptKey;
using Mode = RegScriptKey::Mode;

std::vector<RegScript> Scripts(const LocalServerClass& c) {
    // The AppID parent is NoRemove and the CLSID parent below is also NoRemove, while this class's
    // own CLSID key is ForceRemove. The module-file key maps the executable name to %APPID%.
    RegScriptKey appId{"AppID", Mode::NoRemove, {}, {}, {}};
    appId.subkeys.push_back({"%APPID%", Mode::Normal, c.appIdName, {}, {}});
    appId.subkeys.push_back({c.moduleFile, Mode::Normal, {}, {{"AppID", "%APPID%"}}, {}});

    const std::string clsid = GuidToString(c.clsid);
    // Both ProgIDs point to the CLSID, and CurVer in the version-independent one names the
    // versioned ProgID.
    RegScriptKey versioned{c.progId, Mode::Normal, c.description, {}, {}};
    versioned.subkeys.push_back({"CLSID", Mode::Normal, clsid, {}, {}});
    RegScriptKey independent{c.versionIndependentProgId, Mode::Normal, c.description, {}, {}};
    independent.subkeys.push_back({"CLSID", Mode::Normal, clsid, {}, {}});
    independent.subkeys.push_back({"CurVer", Mode::Normal, c.progId, {}, {}});
    RegScriptKey cls{clsid, Mode::ForceRemove, c.description, {{"AppID", "%APPID%"}}, {}};
    cls.subkeys.push_back({"ProgID", Mode::Normal, c.progId, {}, {}});
    cls.subkeys.push_back(
        {"VersionIndependentProgID", Mode::Normal, c.versionIndependentProgId, {}, {}});
    cls.subkeys.push_back({"Programmable", Mode::ForceRemove, {}, {}, {}});
    // LocalServer32's default value becomes the program path through %MODULE%.
    cls.subkeys.push_back({"LocalServer32", Mode::Normal, "%MODULE%", {}, {}});
    cls.subkeys.push_back({"TypeLib", Mode::Normal, GuidToString(c.libid), {}, {}});

    // The AppID script comes first and the class script second; UnregisterLocalServer relies on
    // this order when it walks them in reverse.
    return {
        RegScript{HKEY_CLASSES_ROOT, {appId}},
        RegScript{HKEY_CLASSES_ROOT,
                  {versioned, independent, RegScriptKey{"CLSID", Mode::NoRemove, {}, {}, {cls}}}}};
}

// Unregistering passes an empty program, so %MODULE% becomes empty there.
shell::RegSubstitutions Subs(const LocalServerClass& c, const std::string& program) {
    return {{"MODULE", program}, {"APPID", GuidToString(c.appId)}};
}

} // namespace

const LocalServerClass& FileSystemPxyServiceClass() {
    // A function-local static is built once, on the first call; C++11 makes that first
    // initialisation thread-safe.
    static const LocalServerClass c{kFileSystemPxyServiceBusName,
                                    CLSID_FileSystemPxyService,
                                    LIBID_KestruneLib,
                                    APPID_Kestrune,
                                    "Kestrune",
                                    "kestrune.exe",
                                    kFileSystemPxyServiceDescription,
                                    kFileSystemPxyServiceProgId,
                                    kFileSystemPxyServiceVersionIndependentProgId};
    return c;
}

const LocalServerClass& MailSyncServiceClass() {
    static const LocalServerClass c{kMailSyncServiceBusName,
                                    CLSID_MailSyncService,
                                    LIBID_kestrunempipeLib,
                                    APPID_kestrunempipe,
                                    "kestrunempipe",
                                    "kestrunempipe.EXE",
                                    kMailSyncServiceDescription,
                                    kMailSyncServiceProgId,
                                    kMailSyncServiceVersionIndependentProgId};
    return c;
}

HRESULT RegisterLocalServer(const LocalServerClass& c, const std::string& program) {
    // The bus will start program with -Embedding when a client asks for busName. If this fails, no
    // registry key is written.
    HRESULT hr = bus::WriteActivationFile(c.busName, program, {kEmbeddingArgument});
    if (FAILED(hr))
        return hr;
    const auto subs = Subs(c, program);
    for (const RegScript& s : Scripts(c))
        if (FAILED(hr = shell::RegisterScript(s, subs)))
            return hr;
    return S_OK;
}

HRESULT UnregisterLocalServer(const LocalServerClass& c) {
    // result starts as the activation file's outcome, and each failing script overwrites it. Every
    // script is still tried.
    HRESULT result = bus::RemoveActivationFile(c.busName);
    const auto subs = Subs(c, {});
    const auto scripts = Scripts(c);
    // The class first, then its application id.
    for (auto it = scripts.rbegin(); it != scripts.rend(); ++it)
        if (const HRESULT hr = shell::UnregisterScript(*it, subs); FAILED(hr))
            result = hr;
    return result;
}

} // namespace kestrune::busapi
