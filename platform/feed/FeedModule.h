#pragma once
// Loads the outside feed component and creates its objects. The library is
// the string value "FeedModule" of "Software\Kestrune\platform" (read from
// HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE; a relative path is taken from
// the modules' folder, paths::ModuleDir), else libkestrunefeed.so there, which
// also stands in for a library the machine's value names that anyone but
// root could change (paths::IsTrustedPath). It is
// loaded at the first creation and stays loaded while the process runs, as
// a class's server would.
#include "platform/feed/FeedComponent.h"

#include <string>

namespace kestrune::feed {

inline constexpr char kFeedSettingsKey[] = "Software\\Kestrune\\platform";
inline constexpr char kFeedModuleValue[] = "FeedModule";
inline constexpr char kFeedModuleName[] = "libkestrunefeed.so";

// The library the next load takes.
std::string FeedModulePath();

// Creates the feed object the way its callers expect: an object of clsid
// for the unknown interface, then that asked for iid; the unknown is
// released. S_OK with one reference in *out, or the failing step's code
// with a readable reason in *error (library missing, entry point missing,
// class or interface unknown).
HRESULT CreateFeedObject(const GUID& clsid, const GUID& iid, void** out, std::string* error);

} // namespace kestrune::feed
