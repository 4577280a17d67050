// The Nautilus extension: the shell extensions' overlays as emblems of the
// drive's items, and their context menu on selected drive items. Nautilus
// loads this module from its extension folder and calls the three
// nautilus_module_* functions; its one provider answers on Nautilus's GUI
// thread and runs what may wait (the overlays' reading of records, the menu's
// commands, which call the drive service) on worker threads. Items that are
// not on a drive cost nothing but the look at their path. The emblems follow
// an item's record: when it changes, Nautilus is made to ask again.
#include "platform/nautilus/ExtensionCore.h"
#include "platform/nautilus/NautilusServices.h"
#include "platform/nautilus/RecordWatch.h"
#include "platform/paths/LocalPath.h"
#include "platform/shell/HostPath.h"

#include <gio/gio.h>
#include <glib-object.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace kestrune;

// The local path of the item a file info stands for, when it lies on a drive.
std::optional<std::string> LocalOf(NautilusFileInfo* file) {
    GFile* location = nautilus_file_info_get_location(file);
    if (!location)
        return std::nullopt;
    char* path = g_file_get_path(location);
    g_object_unref(location);
    if (!path)
        return std::nullopt;
    std::string local = shell::LocalPathOfArgument(path);
    g_free(path);
    if (!paths::IsDriveForm(local))
        return std::nullopt;
    return local;
}

// The folder of a local path ("X:\" for an item at a drive's root).
std::string ParentOf(const std::string& local) {
    const std::size_t slash = local.rfind('\\');
    if (slash == std::string::npos)
        return {};
    std::string parent = local.substr(0, slash);
    if (!parent.empty() && parent.back() == ':')
        parent += '\\';
    return parent;
}

// The folder of a native path.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The drive items Nautilus has asked emblems for, by local path, so that a
// change notification makes it ask again; and by their path in the drive's
// engine view, whose folders are watched, so that a change of an item's
// record there (kestrune sent it, its copy failed, ...) does too. Touched in
// the main context only.
class ShownItems {
public:
    ShownItems() : watch_([this](const std::string& path) { RecordChanged(path); }) {}

    void Add(NautilusFileInfo* file, const std::string& local) {
        const auto found = items_.find(file);
        if (found != items_.end() && found->second.local == local)
            return;
        Item item{local, {}};
        if (const paths::MappedPath engine = paths::MapLocalPath(local, paths::DriveView::Engine)) {
            item.engine = engine.path;
            watch_.Watch(FolderOf(item.engine));
        }
        if (found != items_.end()) {
            Forget(found->second);
            found->second = std::move(item);
            return;
        }
        items_.emplace(file, std::move(item));
        g_object_weak_ref(G_OBJECT(file), &ShownItems::Gone, this);
    }

    void Refresh(const std::string& local, bool withItems) {
        Invalidate([&](const Item& item) {
            return item.local == local || (withItems && ParentOf(item.local) == local);
        });
    }

private:
    struct Item {
        std::string local;
        std::string engine; // empty when the item has no engine-view path
    };

    // The record of the item at an engine-view path may have changed;
    // "": of every item.
    void RecordChanged(const std::string& path) {
        Invalidate([&](const Item& item) {
            return !item.engine.empty() && (path.empty() || item.engine == path);
        });
    }

    template <class Match> void Invalidate(const Match& match) {
        std::vector<NautilusFileInfo*> hit;
        for (const auto& [file, item] : items_)
            if (match(item))
                hit.push_back(NAUTILUS_FILE_INFO(g_object_ref(file)));
        for (NautilusFileInfo* file : hit) {
            nautilus_file_info_invalidate_extension_info(file);
            g_object_unref(file);
        }
    }

    void Forget(const Item& item) {
        if (!item.engine.empty())
            watch_.Unwatch(FolderOf(item.engine));
    }

    static void Gone(gpointer self, GObject* object) {
        auto* shown = static_cast<ShownItems*>(self);
        const auto it = shown->items_.find(reinterpret_cast<NautilusFileInfo*>(object));
        if (it == shown->items_.end())
            return;
        shown->Forget(it->second);
        shown->items_.erase(it);
    }

    std::unordered_map<NautilusFileInfo*, Item> items_;
    nautilus::RecordWatch watch_;
};

struct Extension {
    ShownItems shown;
    nautilus::NautilusServices services{
        [this](const std::string& local, bool withItems) { shown.Refresh(local, withItems); }};
    nautilus::ExtensionCore core{&services};
};

// Lives as long as the process: Nautilus never unloads its extensions, and
// worker threads may still use it while the process ends.
Extension& TheExtension() {
    static Extension* extension = new Extension;
    return *extension;
}

// --- emblems ------------------------------------------------------------

// One request for an item's emblems, from update_file_info until its answer.
struct EmblemRequest {
    NautilusInfoProvider* provider;
    NautilusFileInfo* file;
    GClosure* complete;
    std::string local;
    std::vector<std::string> emblems;
    bool cancelled = false; // main context only
};

void FindEmblems(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* request = static_cast<EmblemRequest*>(data);
    request->emblems = TheExtension().core.Emblems(request->local);
    g_task_return_boolean(task, TRUE);
}

void EmblemsFound(GObject*, GAsyncResult*, gpointer data) {
    std::unique_ptr<EmblemRequest> request(static_cast<EmblemRequest*>(data));
    if (!request->cancelled) {
        for (const std::string& emblem : request->emblems)
            nautilus_file_info_add_emblem(request->file, emblem.c_str());
        nautilus_info_provider_update_complete_invoke(
            request->complete, request->provider,
            reinterpret_cast<NautilusOperationHandle*>(request.get()), NAUTILUS_OPERATION_COMPLETE);
    }
    g_closure_unref(request->complete);
    g_object_unref(request->file);
    g_object_unref(request->provider);
}

NautilusOperationResult UpdateFileInfo(NautilusInfoProvider* provider, NautilusFileInfo* file,
                                       GClosure* complete, NautilusOperationHandle** handle) {
    const std::optional<std::string> local = LocalOf(file);
    if (!local)
        return NAUTILUS_OPERATION_COMPLETE;
    TheExtension().shown.Add(file, *local);
    auto* request = new EmblemRequest{NAUTILUS_INFO_PROVIDER(g_object_ref(provider)),
                                      NAUTILUS_FILE_INFO(g_object_ref(file)),
                                      g_closure_ref(complete),
                                      *local,
                                      {}};
    *handle = reinterpret_cast<NautilusOperationHandle*>(request);
    GTask* task = g_task_new(nullptr, nullptr, EmblemsFound, request);
    g_task_set_task_data(task, request, nullptr);
    g_task_run_in_thread(task, FindEmblems);
    g_object_unref(task);
    return NAUTILUS_OPERATION_IN_PROGRESS;
}

void CancelUpdate(NautilusInfoProvider*, NautilusOperationHandle* handle) {
    reinterpret_cast<EmblemRequest*>(handle)->cancelled = true;
}

// --- context menu -------------------------------------------------------

using MenuRef = std::shared_ptr<shell::ContextMenu>;

constexpr char kMenuKey[] = "kestrune-context-menu";
constexpr char kIdKey[] = "kestrune-command";

struct Command {
    MenuRef menu;
    UINT id;
};

void RunCommand(GTask* task, gpointer, gpointer data, GCancellable*) {
    const auto* command = static_cast<Command*>(data);
    const std::optional<HRESULT> hr = command->menu->Invoke(command->id);
    if (hr && FAILED(*hr))
        std::fprintf(stderr, "kestrune-nautilus: command %u failed: 0x%08X\n", command->id,
                     static_cast<unsigned>(*hr));
    g_task_return_boolean(task, TRUE);
}

void Activate(NautilusMenuItem* item, gpointer) {
    const auto* menu = static_cast<MenuRef*>(g_object_get_data(G_OBJECT(item), kMenuKey));
    if (!menu)
        return;
    auto* command = new Command{*menu, GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), kIdKey))};
    GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    g_task_set_task_data(task, command, [](gpointer data) { delete static_cast<Command*>(data); });
    g_task_run_in_thread(task, RunCommand);
    g_object_unref(task);
}

// Nautilus's items for a menu's entries; separators have none.
GList* ItemsOf(const shell::Menu& menu, const MenuRef& context) {
    GList* items = nullptr;
    for (std::size_t i = 0; i < menu.Count(); ++i) {
        const shell::MenuEntry& entry = menu.At(i);
        if (entry.type == shell::MenuEntry::Type::Separator)
            continue;
        const std::string name = "KestruneExtension::" + std::to_string(entry.id);
        NautilusMenuItem* item =
            nautilus_menu_item_new(name.c_str(), entry.text.c_str(), entry.text.c_str(), nullptr);
        if (entry.type == shell::MenuEntry::Type::Popup && entry.submenu) {
            NautilusMenu* submenu = nautilus_menu_new();
            GList* inner = ItemsOf(*entry.submenu, context);
            for (GList* l = inner; l; l = l->next)
                nautilus_menu_append_item(submenu, NAUTILUS_MENU_ITEM(l->data));
            g_list_free(inner);
            nautilus_menu_item_set_submenu(item, submenu);
        } else {
            g_object_set_data_full(G_OBJECT(item), kMenuKey, new MenuRef(context),
                                   [](gpointer data) { delete static_cast<MenuRef*>(data); });
            g_object_set_data(G_OBJECT(item), kIdKey, GUINT_TO_POINTER(entry.id));
            g_signal_connect(item, "activate", G_CALLBACK(Activate), nullptr);
        }
        if (!entry.Enabled())
            g_object_set(item, "sensitive", FALSE, nullptr);
        items = g_list_append(items, item);
    }
    return items;
}

GList* GetFileItems(NautilusMenuProvider*, GList* files) {
    std::vector<std::string> locals;
    for (GList* l = files; l; l = l->next) {
        const std::optional<std::string> local = LocalOf(NAUTILUS_FILE_INFO(l->data));
        if (!local)
            return nullptr; // the menu serves selections of drive items only
        locals.push_back(*local);
    }
    if (locals.empty())
        return nullptr;
    const bool folder = nautilus_file_info_is_directory(NAUTILUS_FILE_INFO(files->data));
    const MenuRef menu = TheExtension().core.Menu(locals, folder);
    return menu ? ItemsOf(menu->Entries(), menu) : nullptr;
}

} // namespace

// --- the provider type --------------------------------------------------

struct KestruneProvider {
    GObject parent;
};
struct KestruneProviderClass {
    GObjectClass parent_class;
};

static void kestrune_provider_info_init(NautilusInfoProviderInterface* iface);
static void kestrune_provider_menu_init(NautilusMenuProviderInterface* iface);

G_DEFINE_DYNAMIC_TYPE_EXTENDED(KestruneProvider, kestrune_provider, G_TYPE_OBJECT, 0,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(NAUTILUS_TYPE_INFO_PROVIDER,
                                                             kestrune_provider_info_init)
                                   G_IMPLEMENT_INTERFACE_DYNAMIC(NAUTILUS_TYPE_MENU_PROVIDER,
                                                                 kestrune_provider_menu_init))

static void kestrune_provider_class_init(KestruneProviderClass*) {}
static void kestrune_provider_class_finalize(KestruneProviderClass*) {}
static void kestrune_provider_init(KestruneProvider*) {}

static void kestrune_provider_info_init(NautilusInfoProviderInterface* iface) {
    iface->update_file_info = UpdateFileInfo;
    iface->cancel_update = CancelUpdate;
}

static void kestrune_provider_menu_init(NautilusMenuProviderInterface* iface) {
    iface->get_file_items = GetFileItems;
}

static GType provider_types[1];

extern "C" {

__attribute__((visibility("default"))) void nautilus_module_initialize(GTypeModule* module) {
    kestrune_provider_register_type(module);
    provider_types[0] = kestrune_provider_get_type();
}

__attribute__((visibility("default"))) void nautilus_module_shutdown() {}

__attribute__((visibility("default"))) void nautilus_module_list_types(const GType** types,
                                                                       int* count) {
    *types = provider_types;
    *count = G_N_ELEMENTS(provider_types);
}
}
