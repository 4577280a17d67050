#pragma once
// The context-menu handler: a "Kestrune VD" submenu for items of the drive
// that carry a record, with commands that synchronise, exclude and include
// them through the drive service, and two that leave request files in
// contact folders.
#include "common/shellext/ExtensionObject.h"
#include "platform/shell/ShellExtensions.h"

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace kestrune::menu {

constexpr GUID CLSID_MessageMenu{
    0x18308EED, 0xED89, 0x4562, {0x91, 0x57, 0x08, 0x5C, 0x5A, 0x99, 0x2A, 0x29}};
constexpr GUID IID_IMessageContextMenu{
    0x5F152175, 0xA5E8, 0x45B7, {0xBA, 0xAC, 0xDB, 0xF2, 0xC9, 0x4D, 0xAC, 0xF4}};

constexpr std::size_t kMaxItems = 100;

enum Command : UINT {
    kCall = 0,
    kSendMessage = 1,
    kSynchronize = 2,
    kIgnore = 3,
    kActivate = 4,
    kSubmenu = 5,
};

// The text of an entry (also its verb and help text).
const char* CommandText(UINT offset);

// A selected folder of the drive whose path holds "My Contacts" (exact case)
// and that holds "_id.txt".
bool IsContactFolder(const std::string& path);

// Whether a local path lies inside a drive of the system (not drive C, not
// through a link that leads elsewhere), so files may be created in it.
bool IsInsideDrive(const std::string& path);

// The clock of the message files' names (replaced in tests).
void SetMenuClock(std::function<std::time_t()> clock);

class CMessageMenu final
    : public shellext::ExtensionObject<CMessageMenu, shell::IShellExtInit, shell::IContextMenu> {
public:
    static constexpr GUID kClassIid = IID_IMessageContextMenu;

    using ExtensionObject::ExtensionObject;

    HRESULT Initialize(const char* folder, shell::IDataObject* data, void* progIdKey) override;
    HRESULT QueryContextMenu(shell::Menu& menu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                             UINT flags) override;
    HRESULT InvokeCommand(const shell::CMINVOKECOMMANDINFO& info) override;
    HRESULT GetCommandString(UINT offset, UINT type, UINT* reserved, char* buffer,
                             UINT size) override;

    void RunCommand(UINT offset);
    const std::vector<std::string>& Paths() const { return paths_; }

private:
    std::vector<std::string> paths_;
};

} // namespace kestrune::menu
