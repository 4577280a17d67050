// The kestrunefoldericon library: its three classes and its registration
// (the overlay identifiers, then the classes).
#include "common/shellext/ExtensionModule.h"
#include "kestrunefoldericon/OverlayIdentifiers.h"
#include "platform/shell/HandlerRegistry.h"

namespace kestrune::foldericon {

namespace {

using shell::RegScript;
using shell::RegScriptKey;
using Mode = RegScriptKey::Mode;

// The AppID passed to the ExtensionModule base.
constexpr const char* kAppId = "{B4DC9765-EA78-45A8-A8B5-10E4F6ED2D6D}";
// The type library's ID, written into each class's registration and into the type library script,
// so all three classes point to one library.
constexpr const char* kTypeLib = "{C1DEA606-B1DF-4705-8536-536A2AAF6793}";

struct Overlay {
    const char* name;
    GUID clsid;
};
// Each overlay's name and class: MachineValues writes name = CLSID under the overlay identifiers
// key, and the same names are repeated as the overlay argument in Registration, so the two only
// stay in step if they are edited together.
const Overlay kOverlays[] = {
    {"ServiceOverlayFolderIcon", CLSID_FolderIcon},
    {"ServiceOverlaySyncLo", CLSID_FileSyncToLocal},
    {"ServiceOverlaySyncRe", CLSID_FileSyncToRemote},
};

// Builds an HKEY_LOCAL_MACHINE script: the shared overlay identifiers key marked NoRemove, holding
// one ForceRemove subkey named after the overlay whose value is the class's GUID string, e.g.
// ServiceOverlaySyncLo holding CLSID_FileSyncToLocal.
RegScript OverlayKeyScript(const char* name, const GUID& clsid) {
    RegScriptKey key{shell::kOverlayIdentifiersKey, Mode::NoRemove, {}, {}, {}};
    key.subkeys.push_back({name, Mode::ForceRemove, GuidToString(clsid), {}, {}});
    return RegScript{HKEY_LOCAL_MACHINE, {key}};
}

// Fills one class registration; besides the IDs and names, each carries the overlay key for its
// own CLSID as an extra script.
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

class FolderIconModule final : public shellext::ExtensionModule {
public:
    // Maps each of the three CLSIDs to a factory for its class.
    FolderIconModule()
        : ExtensionModule(kAppId,
                          {{CLSID_FolderIcon, shellext::MakeFactory<CFolderIcon>},
                           {CLSID_FileSyncToLocal, shellext::MakeFactory<CFileSyncToLocal>},
                           {CLSID_FileSyncToRemote, shellext::MakeFactory<CFileSyncToRemote>}}) {}

protected:
    // One machine value per kOverlays entry, three in all.
    std::vector<shellext::MachineValue> MachineValues() const override {
        std::vector<shellext::MachineValue> values;
        for (const Overlay& o : kOverlays)
            values.push_back({shell::kOverlayIdentifiersKey, o.name, GuidToString(o.clsid)});
        return values;
    }

    // Both hooks report success without writing anything.
    HRESULT RegisterClassKeys() override { return S_OK; }
    HRESULT UnregisterClassKeys() override { return S_OK; }

    shellext::ServerRegistration Registration() const override {
        shellext::ServerRegistration r;
        r.application = shellext::AppIdScript("KestruneFolderIcon", "kestrunefoldericon.dll");
        r.classes.push_back(
            Class(CLSID_FolderIcon, "FolderIcon Class", "ServiceOverlayFolderIcon.FolderIcon.1",
                  "ServiceOverlayFolderIcon.FolderIcon", "ServiceOverlayFolderIcon"));
        r.classes.push_back(Class(CLSID_FileSyncToLocal, "FileSyncToLocal Class",
                                  "ServiceOverlayFolderIcon.FileSyncToLo.1",
                                  "ServiceOverlayFolderIcon.FileSyncToLoca",
                                  "ServiceOverlaySyncLo"));
        r.classes.push_back(Class(CLSID_FileSyncToRemote, "FileSyncToRemote Class",
                                  "ServiceOverlayFolderIcon.FileSyncToRe.1",
                                  "ServiceOverlayFolderIcon.FileSyncToRemo",
                                  "ServiceOverlaySyncRe"));
        r.typeLib =
            shell::TypeLibScript(kTypeLib, "KestruneFolderIconLib",
                                 {{GuidToString(IID_IFolderIcon), "IFolderIcon"},
                                  {GuidToString(IID_IFileSyncToLocal), "IFileSyncToLocal"},
                                  {GuidToString(IID_IFileSyncToRemote), "IFileSyncToRemote"}});
        return r;
    }
};

} // namespace

} // namespace kestrune::foldericon

namespace kestrune::shellext {

// The module is a function-local static: it is built on the first call, thread-safely under C++11,
// and every later call returns the same object.
ExtensionModule& ThisModule() {
    static foldericon::FolderIconModule module;
    return module;
}

} // namespace kestrune::shellext
