/*
 * Runs the host's commands over a selection of path arguments. Each command turns the arguments
 * into local paths and asks the extension loader for overlays, context-menu handlers or
 * property-sheet handlers. It writes the results to `out`, and writes loader and handler errors to
 * `err` without stopping. Commands return 0 on success and 1 on failure. The helpers below print
 * menus and pages as text and set page items from text, with dates in the same "YYYY-MM-DD HH:MM"
 * form both ways.
 */
#include "platform/shell/host/ShellHost.h"

#include "platform/paths/LocalPath.h"
#include "platform/registry/Registry.h"
#include "platform/shell/HandlerRegistry.h"
#include "platform/shell/host/MenuPicture.h"
#include "platform/shell/host/OverlayPicture.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace kestrune::shell {

namespace {

bool IsFolder(const std::string& local) {
    const auto mapped = paths::MapLocalPath(local);
    struct stat st {};
    // False when the path does not map or cannot be stat'ed.
    return mapped && stat(mapped.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Hex(HRESULT hr) {
    char buf[16];
    // Eight hex digits, zero-padded. A result of -1 prints as "0xFFFFFFFF".
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

void PrintMenu(const Menu& menu, int depth, std::ostream& out) {
    for (std::size_t i = 0; i < menu.Count(); ++i) {
        const MenuEntry& e = menu.At(i);
        // Indents two spaces per submenu level.
        out << std::string(depth * 2, ' ');
        if (e.type == MenuEntry::Type::Separator) {
            out << "----\n";
            continue;
        }
        out << '[' << e.id << "] " << e.text;
        if (!e.Enabled())
            out << " (disabled)";
        out << '\n';
        if (e.type == MenuEntry::Type::Popup && e.submenu)
            PrintMenu(*e.submenu, depth + 1, out);
    }
}

const MenuEntry* FindByVerb(const Menu& menu, const std::string& verb) {
    for (std::size_t i = 0; i < menu.Count(); ++i) {
        const MenuEntry& e = menu.At(i);
        // Depth-first, in menu order, so the first command whose text or decimal identifier
        // matches wins. Popup entries themselves never match.
        if (e.type == MenuEntry::Type::Command && (e.text == verb || std::to_string(e.id) == verb))
            return &e;
        if (e.type == MenuEntry::Type::Popup && e.submenu)
            if (const MenuEntry* found = FindByVerb(*e.submenu, verb))
                return found;
    }
    return nullptr;
}

std::string LocalTimeText(std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!localtime_r(&tt, &tm))
        return {};
    char buf[32];
    // Uses the same format that `SetPageValue` parses for dates, so a printed value can be passed
    // back unchanged.
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

} // namespace

ShellLibrary* ShellHost::LoadLibrary(const std::string& path, std::string& error) {
    return loader_.LoadLibrary(path, error);
}

HRESULT ShellHost::CreateInstance(const GUID& clsid, REFIID iid, void** out, std::string& error) {
    return loader_.CreateInstance(clsid, iid, out, error);
}

int ShellHost::Overlay(const std::vector<std::string>& paths, std::ostream& out, std::ostream& err,
                       const std::string& picture) {
    std::vector<std::string> errors;
    std::vector<LoadedOverlay> overlays = loader_.LoadOverlays(errors);
    for (const std::string& e : errors)
        err << e << '\n';
    std::vector<OverlayRow> rows;
    for (const std::string& arg : paths) {
        const std::string local = LocalPathOfArgument(arg);
        std::string marks;
        const LoadedOverlay* shown = nullptr;
        for (LoadedOverlay& l : overlays) {
            // Every overlay that claims the path is listed, but only the first one in the loader's
            // order supplies the icon for the output and the picture.
            if (l.object->IsMemberOf(local.c_str(), 0) == S_OK) {
                marks += (marks.empty() ? "" : " ") + l.name;
                shown = shown != nullptr ? shown : &l;
            }
        }
        out << local << '\t' << (marks.empty() ? "-" : marks);
        if (shown != nullptr) {
            out << '\t' << (shown->icon.empty() ? "(no icon)" : shown->icon);
        }
        out << '\n';
        // The row is collected even with no overlay; its empty icon file means a bare page or
        // folder.
        rows.push_back({local, IsFolder(local), shown != nullptr ? shown->icon : std::string()});
    }
    if (!picture.empty()) {
        std::string error;
        if (!DrawOverlayPicture(rows, picture, &error)) {
            err << error << '\n';
            return 1;
        }
    }
    return 0;
}

int ShellHost::MenuCommand(const std::vector<std::string>& paths, const std::string& verb,
                           std::ostream& out, std::ostream& err, const std::string& picture) {
    std::vector<std::string> locals;
    for (const std::string& p : paths)
        locals.push_back(LocalPathOfArgument(p));
    // Whether the menu is for a folder is judged by the first path alone.
    const bool folder = !locals.empty() && IsFolder(locals.front());

    std::vector<std::string> errors;
    const std::unique_ptr<ContextMenu> context = loader_.BuildContextMenu(locals, folder, errors);
    for (const std::string& e : errors)
        err << e << '\n';
    const Menu& menu = context->Entries();
    // Without a verb the menu is only listed, and drawn when a picture file was given.
    if (verb.empty()) {
        PrintMenu(menu, 0, out);
        if (!picture.empty()) {
            std::string error;
            if (!DrawMenuPicture(menu, picture, &error)) {
                err << error << '\n';
                return 1;
            }
        }
        return 0;
    }
    const MenuEntry* entry = FindByVerb(menu, verb);
    if (!entry) {
        err << "no menu entry \"" << verb << "\"\n";
        return 1;
    }
    if (!entry->Enabled()) {
        err << "menu entry \"" << verb << "\" is disabled\n";
        return 1;
    }
    // No value means no handler claimed the identifier; a value is the handler's own result.
    const std::optional<HRESULT> hr = context->Invoke(entry->id);
    if (!hr) {
        err << "no handler for menu entry \"" << verb << "\"\n";
        return 1;
    }
    if (FAILED(*hr)) {
        err << "command failed: " << Hex(*hr) << '\n';
        return 1;
    }
    return 0;
}

std::vector<std::unique_ptr<IPropertyPage>>
ShellHost::CollectPages(const std::vector<std::string>& paths, std::ostream& err) {
    std::vector<std::unique_ptr<IPropertyPage>> pages;
    std::vector<std::string> locals;
    for (const std::string& p : paths)
        locals.push_back(LocalPathOfArgument(p));
    ComPtr<IDataObject> data;
    *data.Out() = FileListDataObject::Create(locals);
    for (const RegisteredHandler& h : PropertySheetHandlers()) {
        ComPtr<IShellPropSheetExt> sheet;
        std::string error;
        // A handler that cannot be created is reported and skipped; the other handlers still add
        // their pages.
        if (FAILED(CreateInstance(h.clsid, IID_IShellPropSheetExt, sheet.Out(), error))) {
            err << "property sheet handler " << h.name << ": " << error << '\n';
            continue;
        }
        ComPtr<IShellExtInit> init;
        if (FAILED(sheet->QueryInterface(IID_IShellExtInit, init.Out())) ||
            FAILED(init->Initialize(nullptr, data.Get(), nullptr)))
            continue;
        // Each page is moved out of the handler's pointer into the list; returning TRUE accepts
        // it.
        sheet->AddPages([&pages](std::unique_ptr<IPropertyPage>& page) {
            pages.push_back(std::move(page));
            return TRUE;
        });
    }
    return pages;
}

int ShellHost::Register(const std::string& library, bool unregister, bool machine,
                        std::ostream& out, std::ostream& err) {
    std::string error;
    std::error_code ec;
    // The absolute path is needed because the library registers itself under the path it was
    // loaded from.
    const std::string path = std::filesystem::absolute(library, ec).string();
    ShellLibrary* lib = LoadLibrary(path, error);
    if (!lib) {
        err << error << '\n';
        return 1;
    }
    // With `machine`, `DllInstall` is called alone, with true to install or false to remove;
    // otherwise the matching register or unregister entry point runs.
    const HRESULT hr = machine      ? lib->Install(!unregister, "machine")
                       : unregister ? lib->UnregisterServer()
                                    : lib->RegisterServer();
    if (FAILED(hr)) {
        err << (machine      ? "DllInstall"
                : unregister ? "DllUnregisterServer"
                             : "DllRegisterServer")
            << " of " << path << " failed: " << Hex(hr);
        std::string hive;
        // An access-denied result is explained by the first unwritable hive, checked machine
        // first, then user. A register without `machine` also gets the note that its machine part
        // comes from installation.
        if (hr == E_ACCESSDENIED && !RegHiveWritable(HKEY_LOCAL_MACHINE, &hive)) {
            err << " (access denied): the machine hive " << hive
                << " cannot be written by this user";
            if (!machine && !unregister)
                err << ", and the library's part of it is not there; it is written by the "
                       "installation (cmake --install, run as root)";
        } else if (hr == E_ACCESSDENIED && !RegHiveWritable(HKEY_CURRENT_USER, &hive)) {
            err << " (access denied): the user's hive " << hive << " cannot be written";
        }
        err << '\n';
        return 1;
    }
    out << (unregister ? "unregistered " : "registered ")
        << (machine ? "the machine's part of " : "") << path << '\n';
    return 0;
}

void PrintPage(IPropertyPage& page, std::ostream& out) {
    out << "Page: " << page.Title() << '\n';
    PropertyList* list = page.List();
    if (!list)
        return;
    // Items are read by identifier from 0 to `Count() - 1`.
    for (PropertyList::Id id = 0; id < static_cast<PropertyList::Id>(list->Count()); ++id) {
        const PropertyItem& item = list->Item(id);
        if (item.kind == PropertyKind::Category) {
            out << '[' << item.name << "]\n";
            continue;
        }
        std::string value;
        switch (item.kind) {
        case PropertyKind::Masked:
            // An empty masked value prints as empty, so a set value can be told from an unset one
            // without showing it.
            value = item.text.empty() ? "" : "********";
            break;
        case PropertyKind::Date:
            value = LocalTimeText(item.time);
            break;
        default:
            value = item.Shown();
        }
        out << "  " << item.name << " = " << value;
        // Read-only display items are never also marked disabled.
        if (item.kind == PropertyKind::Display)
            out << " (read-only)";
        else if (!item.enabled)
            out << " (disabled)";
        out << '\n';
    }
}

bool SetPageValue(PropertyList& list, const std::string& name, const std::string& value,
                  std::string& error) {
    // A name that several groups have (each feed's "Seek Time") must say
    // which: the first of them is not taken on a guess.
    if (name.find('/') == std::string::npos) {
        std::string groups;
        int found = 0;
        for (std::size_t i = 0; i < list.Count(); ++i) {
            const PropertyItem& it = list.Item(static_cast<PropertyList::Id>(i));
            if (it.kind != PropertyKind::Category && it.name == name) {
                groups += std::string(found++ == 0 ? "" : " or ") + "\"" + it.category + "/" +
                          name + "\"";
            }
        }
        if (found > 1) {
            error = "more than one item \"" + name + "\": name it as " + groups;
            return false;
        }
    }
    const PropertyList::Id id = list.Find(name);
    if (id == PropertyList::kNone) {
        error = "no item \"" + name + "\"";
        return false;
    }
    const PropertyItem& item = list.Item(id);
    bool ok = false;
    switch (item.kind) {
    case PropertyKind::Boolean:
    case PropertyKind::List: {
        int index = -1;
        // No break: if several options have the same text, the last one is taken.
        for (std::size_t i = 0; i < item.options.size(); ++i)
            if (item.options[i] == value)
                index = static_cast<int>(i);
        // Digits are read as an index only when no option has that text. For options {"False",
        // "True"}, both "True" and "1" give index 1.
        if (index < 0 && !value.empty() &&
            value.find_first_not_of("0123456789") == std::string::npos)
            index = std::stoi(value);
        ok = list.UserSetIndex(id, index);
        break;
    }
    case PropertyKind::Number:
        try {
            std::size_t used = 0;
            const long v = std::stol(value, &used);
            // The whole text must be a number that fits 32 bits, so "12x" and "3000000000" are
            // both rejected.
            ok = used == value.size() && v >= INT32_MIN && v <= INT32_MAX &&
                 list.UserSetNumber(id, static_cast<std::int32_t>(v));
        } catch (const std::logic_error&) { // no number, or out of range
            ok = false;
        }
        break;
    case PropertyKind::Date: {
        std::tm tm{};
        const char* end = strptime(value.c_str(), "%Y-%m-%d %H:%M", &tm);
        // The whole text must match the format; `tm_isdst = -1` leaves daylight saving time to
        // `mktime`.
        if (end && *end == '\0') {
            tm.tm_isdst = -1;
            const std::time_t t = std::mktime(&tm);
            ok = t != static_cast<std::time_t>(-1) && list.UserSetTime(id, t);
        }
        break;
    }
    case PropertyKind::Text:
    case PropertyKind::Masked:
    case PropertyKind::Folder:
        ok = list.UserSetText(id, value);
        break;
    default:
        ok = false;
    }
    if (!ok)
        error = "cannot set \"" + name + "\" (disabled, read-only or no such value)";
    return ok;
}

} // namespace kestrune::shell
