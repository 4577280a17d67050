/*
 * Reads the shell-extension registrations from the registry: handler lists under HKCR roots,
 * overlay identifiers under HKLM, and the InprocServer32 library of a class. Keys that cannot be
 * opened and values that are not class ids are skipped rather than reported, so each list holds
 * only the entries that parsed.
 */
#include "platform/shell/HandlerRegistry.h"

#include "platform/registry/RegKey.h"

#include <algorithm>

namespace kestrune::shell {

namespace {

// The handlers below root\shellex\<kind>: a subkey named by a class id, or
// whose default value is one.
void CollectHandlers(const std::string& root, const char* kind,
                     std::vector<RegisteredHandler>& out) {
    RegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, root + "\\shellex\\" + kind) != ERROR_SUCCESS)
        return;
    std::vector<std::string> names;
    key.SubKeyNames(names);
    for (const std::string& name : names) {
        // A subkey named by a class id is taken as is; otherwise its default value must hold one,
        // and a subkey with neither is dropped.
        std::optional<GUID> clsid = GuidFromString(name);
        if (!clsid) {
            RegKey sub;
            std::string text;
            if (sub.Open(key.Get(), name) == ERROR_SUCCESS &&
                sub.QueryString("", text) == ERROR_SUCCESS)
                clsid = GuidFromString(text);
        }
        if (!clsid)
            continue;
        // out is shared across the roots collected in turn, so a class seen under an earlier root
        // keeps that root's entry and name.
        const bool seen = std::any_of(
            out.begin(), out.end(), [&](const RegisteredHandler& h) { return h.clsid == *clsid; });
        if (!seen)
            out.push_back(RegisteredHandler{name, *clsid});
    }
}

} // namespace

std::vector<RegisteredHandler> OverlayIdentifiers() {
    std::vector<RegisteredHandler> out;
    RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kOverlayIdentifiersKey) != ERROR_SUCCESS)
        return out;
    std::vector<std::string> names;
    key.SubKeyNames(names);
    for (const std::string& name : names) {
        RegKey sub;
        std::string text;
        // Here only the default value counts, the name being the overlay identifier, and the same
        // class under two names appears twice.
        if (sub.Open(key.Get(), name) != ERROR_SUCCESS || sub.QueryString("", text) != 0)
            continue;
        if (auto clsid = GuidFromString(text))
            out.push_back(RegisteredHandler{name, *clsid});
    }
    return out;
}

std::vector<RegisteredHandler> ContextMenuHandlers(bool folder) {
    std::vector<RegisteredHandler> out;
    // The specific root is collected first, so its entries precede those of AllFileSystemObjects.
    CollectHandlers(folder ? "Folder" : "*", "ContextMenuHandlers", out);
    CollectHandlers("AllFileSystemObjects", "ContextMenuHandlers", out);
    return out;
}

std::vector<RegisteredHandler> PropertySheetHandlers() {
    std::vector<RegisteredHandler> out;
    CollectHandlers("*", "PropertySheetHandlers", out);
    CollectHandlers("AllFileSystemObjects", "PropertySheetHandlers", out);
    return out;
}

std::optional<std::string> InprocServerPath(const GUID& clsid) {
    RegKey key;
    std::string path;
    // An empty default value counts as no library.
    if (key.Open(HKEY_CLASSES_ROOT, "CLSID\\" + GuidToString(clsid) + "\\InprocServer32") !=
            ERROR_SUCCESS ||
        key.QueryString("", path) != ERROR_SUCCESS || path.empty())
        return std::nullopt;
    return path;
}

} // namespace kestrune::shell
