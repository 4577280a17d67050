/*
 * Turns registered class ids into live shell-extension objects: a class's InprocServer32 path
 * picks a library, loaded once per path and cached in libraries_, whose factory creates the
 * object. A built ContextMenu keeps each handler's interface with the identifier range of its
 * entries, so Invoke can route a command back to the handler that added it.
 */
#include "platform/shell/ExtensionLoader.h"

#include "platform/shell/HandlerRegistry.h"
#include "platform/shell/IconFile.h"

#include <cstdio>

namespace kestrune::shell {

namespace {

// Formats an HRESULT as 0x followed by eight uppercase hex digits, for error text.
std::string Hex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

} // namespace

std::optional<HRESULT> ContextMenu::Invoke(UINT id) const {
    for (const Handler& h : handlers_) {
        // Ranges are half-open: a handler with first 1 and count 3 owns ids 1 to 3, and Invoke(3)
        // reaches it with offset 2.
        if (id >= h.first && id < h.first + h.count) {
            CMINVOKECOMMANDINFO info;
            info.offset = id - h.first;
            return h.menu->InvokeCommand(info);
        }
    }
    return std::nullopt;
}

ShellLibrary* ExtensionLoader::LoadLibrary(const std::string& path, std::string& error) {
    auto it = libraries_.find(path);
    if (it != libraries_.end())
        return it->second.get();
    // Only a successful load is kept, so a path that failed is tried again on the next call.
    auto lib = ShellLibrary::Load(path, error, services_);
    if (!lib)
        return nullptr;
    return libraries_.emplace(path, std::move(lib)).first->second.get();
}

HRESULT ExtensionLoader::CreateInstance(const GUID& clsid, REFIID iid, void** out,
                                        std::string& error) {
    const auto path = InprocServerPath(clsid);
    if (!path) {
        error = "class " + GuidToString(clsid) + " has no library registered";
        return REGDB_E_CLASSNOTREG;
    }
    ShellLibrary* lib = LoadLibrary(*path, error);
    if (!lib)
        return REGDB_E_CLASSNOTREG;
    const HRESULT hr = lib->CreateInstance(clsid, iid, out);
    if (FAILED(hr))
        error = "class " + GuidToString(clsid) + " refused: " + Hex(hr);
    return hr;
}

std::vector<LoadedOverlay> ExtensionLoader::LoadOverlays(std::vector<std::string>& errors) {
    std::vector<LoadedOverlay> overlays;
    for (const RegisteredHandler& h : OverlayIdentifiers()) {
        LoadedOverlay l{h.name, {}, {}};
        std::string error;
        if (FAILED(
                CreateInstance(h.clsid, IID_IShellIconOverlayIdentifier, l.object.Out(), error))) {
            errors.push_back("overlay " + h.name + ": " + error);
            continue;
        }
        // The icon is the file manager's to load: the library's file and an
        // index into its icon resources.
        char file[4096] = {};
        int index = 0;
        DWORD flags = 0;
        // An overlay whose info lookup fails, or that names no icon file, is still kept, with icon
        // empty; without ISIOI_ICONINDEX the first icon resource is used.
        if (l.object->GetOverlayInfo(file, sizeof file, &index, &flags) == S_OK &&
            (flags & ISIOI_ICONFILE) != 0) {
            l.icon = IconFileOf(file, (flags & ISIOI_ICONINDEX) != 0 ? index : 0).value_or("");
        }
        overlays.push_back(std::move(l));
    }
    return overlays;
}

std::unique_ptr<ContextMenu>
ExtensionLoader::BuildContextMenu(const std::vector<std::string>& locals, bool folder,
                                  std::vector<std::string>& errors) {
    auto result = std::make_unique<ContextMenu>();
    UINT next = 1;
    ComPtr<IDataObject> data;
    *data.Out() = FileListDataObject::Create(locals);
    for (const RegisteredHandler& h : ContextMenuHandlers(folder)) {
        ContextMenu::Handler handler;
        std::string error;
        if (FAILED(CreateInstance(h.clsid, IID_IContextMenu, handler.menu.Out(), error))) {
            errors.push_back("menu handler " + h.name + ": " + error);
            continue;
        }
        ComPtr<IShellExtInit> init;
        // A handler that lacks IShellExtInit or refuses the selection is skipped without an error
        // line.
        if (FAILED(handler.menu->QueryInterface(IID_IShellExtInit, init.Out())) ||
            FAILED(init->Initialize(nullptr, data.Get(), nullptr)))
            continue;
        const HRESULT hr = handler.menu->QueryContextMenu(
            result->menu_, static_cast<UINT>(result->menu_.Count()), next, 0x7FFF, CMF_NORMAL);
        if (FAILED(hr))
            continue;
        handler.first = next;
        // The low 16 bits of a successful result count the entries added: with next 1 and 3
        // entries, ids 1 to 3 go to this handler and next becomes 4.
        handler.count = static_cast<UINT>(hr & 0xFFFF);
        next += handler.count;
        result->handlers_.push_back(std::move(handler));
    }
    return result;
}

} // namespace kestrune::shell
