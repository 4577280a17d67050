#pragma once
// The kestruneprop library: its module, its class object and its
// registration (the approved list and the handler keys, then the class).
#include "platform/shell/ComBase.h"

namespace kestrune::prop {

shell::ComModule& Module();

HRESULT GetClassObject(shell::REFCLSID clsid, shell::REFIID iid, void** out);
HRESULT RegisterServer();
HRESULT UnregisterServer();

constexpr const char* kAppId = "{09E01539-5BAB-41E7-92B0-EB99BDDF37CE}";

} // namespace kestrune::prop
