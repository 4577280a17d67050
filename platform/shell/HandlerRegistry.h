#pragma once
// Where the host finds the registered extensions: the overlay identifiers,
// the context-menu and property-sheet handlers of files and folders, and the
// library that serves a class (its InprocServer32 key).
#include "platform/win/Guid.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrune::shell {

constexpr char kOverlayIdentifiersKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";
constexpr char kApprovedKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

struct RegisteredHandler {
    std::string name; // the overlay identifier or the handler key's name
    GUID clsid;
};

// The overlay identifiers (HKLM, by name) whose default value is a class id.
std::vector<RegisteredHandler> OverlayIdentifiers();

// Context-menu handlers for a file ("*", "AllFileSystemObjects") or a folder
// ("Folder", "AllFileSystemObjects"), each class once.
std::vector<RegisteredHandler> ContextMenuHandlers(bool folder);

// Property-sheet handlers of files and folders ("*", "AllFileSystemObjects"),
// each class once.
std::vector<RegisteredHandler> PropertySheetHandlers();

// The library registered for a class: HKCR\CLSID\{clsid}\InprocServer32.
std::optional<std::string> InprocServerPath(const GUID& clsid);

} // namespace kestrune::shell
