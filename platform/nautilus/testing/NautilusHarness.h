#pragma once
// Nautilus as tests stand in for it: the extension module loaded as Nautilus
// loads it (its types registered with a type module of the test's own, its
// provider made), file infos of the test's own for files of the file system
// (a GObject implementing NautilusFileInfo that records the emblems it is
// given and how often it was invalidated), and the main context run until
// the provider answers.
#include <gio/gio.h>
#include <glib-object.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::nautilus::testing {

// A file info for a file or folder at path (a new reference).
NautilusFileInfo* NewFileInfo(const std::string& path, bool folder);
// The emblems added to it since it was made or last cleared, in order.
std::vector<std::string> EmblemsOf(NautilusFileInfo* file);
void ClearEmblems(NautilusFileInfo* file);
// How often its extension info was invalidated.
int InvalidationsOf(NautilusFileInfo* file);

// Runs the default main context until done() holds, at most timeout.
bool IterateUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

class NautilusHarness {
public:
    NautilusHarness() = default;
    ~NautilusHarness();
    NautilusHarness(const NautilusHarness&) = delete;
    NautilusHarness& operator=(const NautilusHarness&) = delete;

    // Loads the module and makes one object of each type it lists; false
    // with error set when it cannot.
    bool Load(const std::string& module, std::string* error);
    // The provider that implements an interface (NAUTILUS_TYPE_...), or null.
    GObject* Provider(GType iface) const;

    // Asks the info provider for a file's emblems and runs the main context
    // until it answers: the emblems added, nothing when no answer came in
    // time.
    std::optional<std::vector<std::string>> Emblems(NautilusFileInfo* file,
                                                    std::chrono::milliseconds timeout);
    // The menu provider's items for a selection (a new list, each item a
    // new reference; free with nautilus_menu_item_list_free).
    GList* MenuItems(const std::vector<NautilusFileInfo*>& files);

private:
    void* handle_ = nullptr;
    GTypeModule* module_ = nullptr;
    std::vector<GObject*> providers_;
};

// The item of a menu with this label, searched through submenus (no new
// reference), or null.
NautilusMenuItem* FindItem(GList* items, const std::string& label);
// The labels of the items, a submenu's items indented below its own.
std::string Labels(GList* items);

} // namespace kestrune::nautilus::testing
