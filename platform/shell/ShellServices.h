#pragma once
// What the file manager's process offers its extensions beside the extension
// interfaces: message boxes, change notifications that make views redraw
// items, opening a file with a verb and the folder picker. Each library keeps
// its own pointer to the services; the host hands its own in when it loads a
// library (export "KestruneShellAttach"). Without a host the defaults apply:
// boxes go to standard error, notifications go nowhere, files are opened with
// xdg-open and the picker picks nothing.
#include "platform/win/MessageBox.h"
#include "platform/win/WinTypes.h"

#include <optional>
#include <string>

namespace kestrune::shell {

// Change-notification events and flags, with their Windows values.
constexpr LONG SHCNE_UPDATEDIR = 0x00001000;
constexpr LONG SHCNE_NETSHARE = 0x00000200;
constexpr LONG SHCNE_NETUNSHARE = 0x00000400;
constexpr UINT SHCNF_IDLIST = 0x0000;
constexpr UINT SHCNF_FLUSH = 0x1000;

constexpr int IDOK = 1;

class IShellServices {
public:
    virtual ~IShellServices() = default;
    virtual int MessageBox(HWND owner, const std::string& text, const std::string& caption,
                           UINT style) = 0;
    // path is the local path of an item that exists.
    virtual void ChangeNotify(LONG event, UINT flags, const std::string& path) = 0;
    // Opens file with verb ("open", "edit"); false when it could not be started.
    virtual bool Execute(const std::string& verb, const std::string& file) = 0;
    // The folder picker starting at start; the chosen folder, or nothing.
    virtual std::optional<std::string> BrowseForFolder(const std::string& start) = 0;
};

// The services of this library (the defaults when none were set).
IShellServices& ShellServices();
// Sets them; null goes back to the defaults.
void SetShellServices(IShellServices* services);

// The path of the shared library (or program) that holds address.
std::string ModulePathOf(const void* address);

// Starts argv[0] with its arguments, detached: the program is neither waited
// for nor left behind as a zombie. False when it could not be started.
bool SpawnDetached(const std::string& program, const std::string& argument);

} // namespace kestrune::shell
