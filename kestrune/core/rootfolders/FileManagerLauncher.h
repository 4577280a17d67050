#pragma once
// Opens a folder of the drive in the user's file manager, without waiting
// for it.
#include <functional>
#include <string>

namespace kestrune {

// Shows the local folder (Windows form: "X:\My Phone"); verb is "open" or
// "explore". The folder is shown in its user view, the mount the user sees.
void OpenInFileManager(const std::string& localPath, const char* verb);

// Replaces what OpenInFileManager does (tests record instead of starting a
// program); an empty function restores the default.
using FileManagerOpener = std::function<void(const std::string& localPath, const char* verb)>;
void SetFileManagerOpener(FileManagerOpener opener);

// Starts "xdg-open" with the POSIX path as its one argument (no shell), and
// reaps it when it ends. False when it could not be started.
bool LaunchFileManager(const std::string& posixPath);

} // namespace kestrune
