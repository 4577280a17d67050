#pragma once
// The kestrunefoldericon library: its module, its class objects and its
// registration (the overlay identifiers, then the classes).
#include "platform/shell/ComBase.h"

namespace kestrune::foldericon {

shell::ComModule& Module();

HRESULT GetClassObject(shell::REFCLSID clsid, shell::REFIID iid, void** out);
HRESULT RegisterServer();
HRESULT UnregisterServer();

// The library's AppID.
constexpr const char* kAppId = "{B4DC9765-EA78-45A8-A8B5-10E4F6ED2D6D}";

} // namespace kestrune::foldericon
