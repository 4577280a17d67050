#pragma once
// The class registration of an extension library: its application script,
// one script per class (ProgIDs and the class key with its in-process server)
// and its type library, registered in this order and removed in the reverse
// order (classes and type library first, then the application script).
#include "platform/shell/Registrar.h"

#include <string>
#include <vector>

namespace kestrune::shellext {

struct ClassRegistration {
    std::string clsid;       // "{...}"
    std::string description; // "FolderIcon Class"
    std::string progId;      // versioned
    std::string versionIndependentProgId;
    std::string typeLib; // "{...}"
    bool withAppId = true;
    // Scripts of the class beside its ProgIDs and class key (handler keys,
    // overlay identifiers).
    std::vector<shell::RegScript> extra;
};

struct ServerRegistration {
    shell::RegScript application; // the AppID (or module) script
    std::vector<ClassRegistration> classes;
    shell::RegScript typeLib;
};

// The AppID script: HKCR\AppID\{appid} = name, HKCR\AppID\<file> AppID = {appid}.
shell::RegScript AppIdScript(const std::string& name, const std::string& moduleFile);

// The scripts of one class.
std::vector<shell::RegScript> ClassScripts(const ClassRegistration& c);

// modulePath is the library's own path (%MODULE%), appId its AppID (%APPID%).
// Scripts below HKEY_LOCAL_MACHINE are the machine's part, which the
// installation writes: registering leaves one that is in place already as
// it is (so a user who may not write the machine hive registers all the
// same), and unregistering removes them only withMachine.
HRESULT RegisterServer(const ServerRegistration& r, const std::string& modulePath,
                       const std::string& appId);
HRESULT UnregisterServer(const ServerRegistration& r, const std::string& modulePath,
                         const std::string& appId, bool withMachine = true);
// The scripts below HKEY_LOCAL_MACHINE alone: written (install) or removed.
HRESULT InstallMachineScripts(const ServerRegistration& r, const std::string& modulePath,
                              const std::string& appId, bool install);

} // namespace kestrune::shellext
