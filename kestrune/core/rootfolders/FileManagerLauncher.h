#pragma once
// Opens a folder of the drive in the user's file manager, without waiting
// for it.
#include <functional>
#include <string>

namespace kestrune {

// Shows the local folder (Windows form: "X:\My Phone") in its user view,
// the mount the user sees, through the desktop's file manager for folders
// (platform/desktop), and returns at once. verb is "open" (the user asked:
// the tray's Open) or "explore" (a phone's folder shown on its arrival).
// When no file manager can be started the log says so; without a display
// nothing is started, and only what the user asked for is logged.
void OpenInFileManager(const std::string& localPath, const char* verb);

// Replaces what OpenInFileManager does (tests record instead of starting a
// program); an empty function restores the default.
using FileManagerOpener = std::function<void(const std::string& localPath, const char* verb)>;
void SetFileManagerOpener(FileManagerOpener opener);

} // namespace kestrune
