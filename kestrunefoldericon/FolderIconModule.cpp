#include "kestrunefoldericon/FolderIconModule.h"

#include "common/shellext/ExtensionModule.h"
#include "common/shellext/ServerRegistration.h"
#include "kestrunefoldericon/OverlayIdentifiers.h"
#include "platform/registry/RegKey.h"
#include "platform/shell/HandlerRegistry.h"
#include "platform/shell/ShellServices.h"

namespace kestrune::foldericon {

using shell::RegScript;
using shell::RegScriptKey;
using Mode = RegScriptKey::Mode;

namespace {

constexpr const char* kTypeLib = "{C1DEA606-B1DF-4705-8536-536A2AAF6793}";

struct Overlay {
    const char* name;
    GUID clsid;
};
const Overlay kOverlays[] = {
    {"ServiceOverlayFolderIcon", CLSID_FolderIcon},
    {"ServiceOverlaySyncLo", CLSID_FileSyncToLocal},
    {"ServiceOverlaySyncRe", CLSID_FileSyncToRemote},
};

RegScript OverlayKeyScript(const char* name, const GUID& clsid) {
    RegScriptKey key{shell::kOverlayIdentifiersKey, Mode::NoRemove, {}, {}, {}};
    key.subkeys.push_back({name, Mode::ForceRemove, GuidToString(clsid), {}, {}});
    return RegScript{HKEY_LOCAL_MACHINE, {key}};
}

shellext::ClassRegistration Class(const GUID& clsid, const char* description, const char* progId,
                                  const char* independent, const char* overlay) {
    shellext::ClassRegistration c;
    c.clsid = GuidToString(clsid);
    c.description = description;
    c.progId = progId;
    c.versionIndependentProgId = independent;
    c.typeLib = kTypeLib;
    c.extra.push_back(OverlayKeyScript(overlay, clsid));
    return c;
}

shellext::ServerRegistration Registration() {
    shellext::ServerRegistration r;
    r.application = shellext::AppIdScript("KestruneFolderIcon", "kestrunefoldericon.dll");
    r.classes.push_back(Class(CLSID_FolderIcon, "FolderIcon Class",
                              "ServiceOverlayFolderIcon.FolderIcon.1",
                              "ServiceOverlayFolderIcon.FolderIcon", "ServiceOverlayFolderIcon"));
    r.classes.push_back(Class(CLSID_FileSyncToLocal, "FileSyncToLocal Class",
                              "ServiceOverlayFolderIcon.FileSyncToLo.1",
                              "ServiceOverlayFolderIcon.FileSyncToLoca", "ServiceOverlaySyncLo"));
    r.classes.push_back(Class(CLSID_FileSyncToRemote, "FileSyncToRemote Class",
                              "ServiceOverlayFolderIcon.FileSyncToRe.1",
                              "ServiceOverlayFolderIcon.FileSyncToRemo", "ServiceOverlaySyncRe"));
    r.typeLib = shell::TypeLibScript(kTypeLib, "KestruneFolderIconLib",
                                     {{GuidToString(IID_IFolderIcon), "IFolderIcon"},
                                      {GuidToString(IID_IFileSyncToLocal), "IFileSyncToLocal"},
                                      {GuidToString(IID_IFileSyncToRemote), "IFileSyncToRemote"}});
    return r;
}

std::string ModulePath() {
    return shell::ModulePathOf(reinterpret_cast<const void*>(&RegisterServer));
}

} // namespace

shell::ComModule& Module() {
    static shell::ComModule module;
    return module;
}

HRESULT GetClassObject(shell::REFCLSID clsid, shell::REFIID iid, void** out) {
    return shellext::GetClassObject(
        Module(),
        {{CLSID_FolderIcon, shellext::MakeFactory<CFolderIcon>},
         {CLSID_FileSyncToLocal, shellext::MakeFactory<CFileSyncToLocal>},
         {CLSID_FileSyncToRemote, shellext::MakeFactory<CFileSyncToRemote>}},
        clsid, iid, out);
}

HRESULT RegisterServer() {
    for (const Overlay& o : kOverlays) {
        RegKey key;
        LONG rc = key.Open(HKEY_LOCAL_MACHINE, shell::kOverlayIdentifiersKey, KEY_SET_VALUE);
        if (rc == ERROR_FILE_NOT_FOUND)
            rc = key.Create(HKEY_LOCAL_MACHINE, shell::kOverlayIdentifiersKey);
        if (rc != ERROR_SUCCESS)
            return E_ACCESSDENIED;
        if (key.SetString(o.name, GuidToString(o.clsid)) != ERROR_SUCCESS)
            return E_ACCESSDENIED;
    }
    return shellext::RegisterServer(Registration(), ModulePath(), kAppId);
}

HRESULT UnregisterServer() {
    RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, shell::kOverlayIdentifiersKey, KEY_SET_VALUE) == ERROR_SUCCESS)
        for (const Overlay& o : kOverlays)
            key.DeleteValue(o.name);
    return shellext::UnregisterServer(Registration(), ModulePath(), kAppId);
}

} // namespace kestrune::foldericon
