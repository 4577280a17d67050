#pragma once
// Registering a local server: what "RegServer" and "UnregServer" do for
// kestrune and kestrunempipe. Registration writes the bus-activation file
// that lets the session bus start the program for a client (with
// "-Embedding"), and the class's registry keys below HKEY_CLASSES_ROOT: the
// application id (AppID\{appid} named after the program, AppID\<file> with
// its AppID value) and the class (both ProgIDs, and CLSID\{clsid} with
// ProgID, VersionIndependentProgID, Programmable, LocalServer32 = the
// program's path, TypeLib, and the AppID value). Unregistration removes the
// file and those keys (the AppID and CLSID parents stay).
#include "platform/win/Guid.h"
#include "platform/win/HResult.h"

#include <string>

namespace kestrune::busapi {

struct LocalServerClass {
    std::string busName;
    GUID clsid, libid, appId;
    std::string appIdName;  // default value of AppID\{appid}
    std::string moduleFile; // the key AppID\<file>
    std::string description;
    std::string progId; // versioned
    std::string versionIndependentProgId;
};

// kestrune's FileSystemPxyService and kestrunempipe's MailSyncService.
const LocalServerClass& FileSystemPxyServiceClass();
const LocalServerClass& MailSyncServiceClass();

// program: the full path of the serving program. S_OK, or the first
// failure (what was written before it stays).
HRESULT RegisterLocalServer(const LocalServerClass& c, const std::string& program);
// Removes everything; the last failure, S_OK when there was none (missing
// keys and a missing file are nothing to remove).
HRESULT UnregisterLocalServer(const LocalServerClass& c);

} // namespace kestrune::busapi
