#pragma once
// The file manager's extension interfaces, in the shape the shell extensions
// implement them: initialisation with the selection, property sheet pages,
// context menus and icon overlays.
#include "platform/shell/ComBase.h"
#include "platform/shell/DataObject.h"
#include "platform/shell/Menu.h"
#include "platform/shell/PropertyPage.h"

#include <functional>
#include <memory>
#include <string>

namespace kestrune::shell {

class IShellExtInit : public IUnknown {
public:
    // folder: the parent folder of the selection (may be empty); data: the
    // selection.
    virtual HRESULT Initialize(const char* folder, IDataObject* data, void* progIdKey) = 0;

protected:
    ~IShellExtInit() = default;
};

// Receives a page; true when the sheet took it (it then owns it). A page the
// sheet refused stays with the caller, which destroys it.
using AddPropSheetPageFn = std::function<BOOL(std::unique_ptr<IPropertyPage>& page)>;

class IShellPropSheetExt : public IUnknown {
public:
    virtual HRESULT AddPages(const AddPropSheetPageFn& addPage) = 0;
    virtual HRESULT ReplacePage(UINT pageId, const AddPropSheetPageFn& replaceWith) = 0;

protected:
    ~IShellPropSheetExt() = default;
};

// Flags of QueryContextMenu.
constexpr UINT CMF_NORMAL = 0x00000000;
constexpr UINT CMF_DEFAULTONLY = 0x00000001;

// Request types of GetCommandString.
constexpr UINT GCS_VERBA = 0x00000000;
constexpr UINT GCS_HELPTEXTA = 0x00000001;
constexpr UINT GCS_VALIDATEA = 0x00000002;
constexpr UINT GCS_VERBW = 0x00000004;
constexpr UINT GCS_HELPTEXTW = 0x00000005;
constexpr UINT GCS_VALIDATEW = 0x00000006;

constexpr HRESULT MAKE_HRESULT_SUCCESS(UINT code) {
    return static_cast<HRESULT>(code & 0xFFFF);
}

// What InvokeCommand receives: a command offset, or a verb given as text
// (on Windows, a pointer whose high word is not 0).
struct CMINVOKECOMMANDINFO {
    bool verbIsString = false;
    UINT offset = 0;
    std::string verb;
    HWND hwnd = nullptr;
    int nShow = 1; // SW_SHOWNORMAL
};

class IContextMenu : public IUnknown {
public:
    virtual HRESULT QueryContextMenu(Menu& menu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                     UINT flags) = 0;
    virtual HRESULT InvokeCommand(const CMINVOKECOMMANDINFO& info) = 0;
    // buffer receives the text cut to size characters with its NUL; for the
    // UTF-16 request types the text is written as UTF-8 here as well, and
    // size still counts UTF-16 units.
    virtual HRESULT GetCommandString(UINT offset, UINT type, UINT* reserved, char* buffer,
                                     UINT size) = 0;

protected:
    ~IContextMenu() = default;
};

// Flags of GetOverlayInfo.
constexpr DWORD ISIOI_ICONFILE = 0x00000001;
constexpr DWORD ISIOI_ICONINDEX = 0x00000002;

class IShellIconOverlayIdentifier : public IUnknown {
public:
    // S_OK when the item carries the overlay, S_FALSE otherwise.
    virtual HRESULT IsMemberOf(const char* path, DWORD attributes) = 0;
    virtual HRESULT GetOverlayInfo(char* iconFile, int size, int* index, DWORD* flags) = 0;
    virtual HRESULT GetPriority(int* priority) = 0;

protected:
    ~IShellIconOverlayIdentifier() = default;
};

// The exports of an extension library.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
// DllInstall(install, command line): with the command line "machine", the
// library's part of the machine's registration alone, written or removed.
using DllInstallFn = HRESULT (*)(BOOL install, const char* commandLine);

} // namespace kestrune::shell
