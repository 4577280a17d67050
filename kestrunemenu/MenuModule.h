#pragma once
// The kestrunemenu library: its module, its class object and its
// registration (the approved list and the folder handler key, then the
// class with its handler key for files).
#include "platform/shell/ComBase.h"

namespace kestrune::menu {

shell::ComModule& Module();

HRESULT GetClassObject(shell::REFCLSID clsid, shell::REFIID iid, void** out);
HRESULT RegisterServer();
HRESULT UnregisterServer();

constexpr const char* kAppId = "{B9BD29F0-1737-4F0B-8375-D16306C5D573}";

} // namespace kestrune::menu
