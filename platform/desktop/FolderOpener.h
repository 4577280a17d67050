#pragma once
// The shell's "open" and "explore" of a folder: the desktop's file manager
// shown on it. The folder goes to the desktop's default handler for folders
// through GIO, as the desktop's own launchers hand it over (the file
// manager named for "inode/directory" in mimeapps.list, else the one its
// desktop entry offers), so no helper program such as xdg-open is needed.
// The hand-over runs on a thread of its own: a caller on the window's
// thread, or one holding the engine's lock, never waits for it.
#include <functional>
#include <string>

namespace kestrune::desktop {

// Whether the environment names a display a file manager could show a
// window on (DISPLAY or WAYLAND_DISPLAY).
bool HasDisplay();

// Hands the folder at posixPath to the desktop's file manager without
// waiting. done, when given, is called on that thread once it is settled:
// with an empty text when a file manager was started, else with why none
// could be.
void OpenFolder(const std::string& posixPath,
                std::function<void(const std::string& failure)> done = {});

} // namespace kestrune::desktop
