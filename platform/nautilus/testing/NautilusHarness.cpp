/*
 * Stands in for Nautilus in tests. A GObject type implementing NautilusFileInfo records the
 * emblems and invalidations it receives. A GTypeModule subclass whose load and unload do nothing
 * lets the extension register its types. NautilusHarness dlopens the extension, runs its
 * initialize and list-types entry points and makes one object per listed type. Emblems and
 * MenuItems then call the info and menu providers as Nautilus would, IterateUntil spins the
 * default main context until an asynchronous answer arrives, and FindItem and Labels walk the
 * returned menu trees, submenus included.
 */
#include "platform/nautilus/testing/NautilusHarness.h"

#include <dlfcn.h>

// --- a file info of the tests' own ----------------------------------------

struct TestFileInfo {
    GObject parent;
    GFile* location;
    gboolean folder;
    // Held by pointer because GObject instance memory is zero-filled and no C++ constructor runs
    // on it; made in init, deleted in finalize.
    std::vector<std::string>* emblems;
    // Counts calls to invalidate_extension_info; nothing resets it.
    int invalidations;
};
struct TestFileInfoClass {
    GObjectClass parent_class;
};

static void test_file_info_iface_init(NautilusFileInfoInterface* iface);

G_DEFINE_TYPE_WITH_CODE(TestFileInfo, test_file_info, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(NAUTILUS_TYPE_FILE_INFO, test_file_info_iface_init))

static TestFileInfo* AsTest(NautilusFileInfo* file) {
    // Every interface method and accessor below takes a file info made by NewFileInfo.
    return G_TYPE_CHECK_INSTANCE_CAST(file, test_file_info_get_type(), TestFileInfo);
}

static void test_file_info_init(TestFileInfo* self) {
    self->location = nullptr;
    self->folder = FALSE;
    self->emblems = new std::vector<std::string>;
    self->invalidations = 0;
}

static void test_file_info_finalize(GObject* object) {
    auto* self = G_TYPE_CHECK_INSTANCE_CAST(object, test_file_info_get_type(), TestFileInfo);
    g_clear_object(&self->location);
    delete self->emblems;
    G_OBJECT_CLASS(test_file_info_parent_class)->finalize(object);
}

static void test_file_info_class_init(TestFileInfoClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = test_file_info_finalize;
}

static void test_file_info_iface_init(NautilusFileInfoInterface* iface) {
    // The files are never reported gone.
    iface->is_gone = [](NautilusFileInfo*) -> gboolean { return FALSE; };
    iface->get_location = [](NautilusFileInfo* file) -> GFile* {
        // The caller owns the returned reference; location is set by NewFileInfo before the object
        // is handed out.
        return G_FILE(g_object_ref(AsTest(file)->location));
    };
    iface->get_uri = [](NautilusFileInfo* file) -> char* {
        return g_file_get_uri(AsTest(file)->location);
    };
    iface->get_name = [](NautilusFileInfo* file) -> char* {
        return g_file_get_basename(AsTest(file)->location);
    };
    iface->get_uri_scheme = [](NautilusFileInfo* file) -> char* {
        return g_file_get_uri_scheme(AsTest(file)->location);
    };
    iface->is_directory = [](NautilusFileInfo* file) -> gboolean { return AsTest(file)->folder; };
    iface->get_file_type = [](NautilusFileInfo* file) -> GFileType {
        return AsTest(file)->folder ? G_FILE_TYPE_DIRECTORY : G_FILE_TYPE_REGULAR;
    };
    iface->add_emblem = [](NautilusFileInfo* file, const char* name) {
        AsTest(file)->emblems->push_back(name);
    };
    iface->invalidate_extension_info = [](NautilusFileInfo* file) {
        ++AsTest(file)->invalidations;
    };
}

// --- a type module of the tests' own ----------------------------------------

struct TestTypeModule {
    GTypeModule parent;
};
struct TestTypeModuleClass {
    GTypeModuleClass parent_class;
};

G_DEFINE_TYPE(TestTypeModule, test_type_module, G_TYPE_TYPE_MODULE)

static void test_type_module_init(TestTypeModule*) {}

static void test_type_module_class_init(TestTypeModuleClass* klass) {
    // The module's code is loaded once by the harness and stays.
    klass->parent_class.load = [](GTypeModule*) -> gboolean { return TRUE; };
    klass->parent_class.unload = [](GTypeModule*) {};
}

namespace kestrune::nautilus::testing {

NautilusFileInfo* NewFileInfo(const std::string& path, bool folder) {
    // g_object_new runs test_file_info_init, so the emblem vector exists before the location is
    // set.
    auto* self = static_cast<TestFileInfo*>(g_object_new(test_file_info_get_type(), nullptr));
    self->location = g_file_new_for_path(path.c_str());
    self->folder = folder ? TRUE : FALSE;
    return NAUTILUS_FILE_INFO(self);
}

std::vector<std::string> EmblemsOf(NautilusFileInfo* file) {
    // A copy, so later emblems do not change what the caller holds.
    return *AsTest(file)->emblems;
}

void ClearEmblems(NautilusFileInfo* file) {
    AsTest(file)->emblems->clear();
}

int InvalidationsOf(NautilusFileInfo* file) {
    return AsTest(file)->invalidations;
}

bool IterateUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        // Wakes at least every 50 ms, whatever the context holds.
        GSource* tick = g_timeout_source_new(50);
        g_source_set_callback(
            tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        // Destroyed each round so ticks do not pile up in the context; the unref drops the
        // reference g_timeout_source_new gave.
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    return true;
}

NautilusHarness::~NautilusHarness() {
    // These are the references g_object_new gave in Load.
    for (GObject* provider : providers_)
        g_object_unref(provider);
    // The module's types stay registered, as they do in Nautilus: the module
    // and the code stay loaded for the process.
}

bool NautilusHarness::Load(const std::string& module, std::string* error) {
    // RTLD_NOW resolves every symbol up front, so a module with unresolved symbols fails here and
    // not in the middle of a test.
    handle_ = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        *error = dlerror();
        return false;
    }
    using Initialize = void (*)(GTypeModule*);
    using ListTypes = void (*)(const GType**, int*);
    auto initialize = reinterpret_cast<Initialize>(dlsym(handle_, "nautilus_module_initialize"));
    auto listTypes = reinterpret_cast<ListTypes>(dlsym(handle_, "nautilus_module_list_types"));
    // The shutdown function is only required to exist, as in a real extension; it is never called.
    if (!initialize || !listTypes || !dlsym(handle_, "nautilus_module_shutdown")) {
        *error = module + " lacks the functions of a Nautilus extension";
        return false;
    }
    module_ = G_TYPE_MODULE(g_object_new(test_type_module_get_type(), nullptr));
    // The module is put in use before initialize so the types the extension registers with it
    // belong to a loaded module.
    g_type_module_use(module_);
    initialize(module_);
    const GType* types = nullptr;
    int count = 0;
    listTypes(&types, &count);
    // A count of zero leaves providers_ empty and fails below.
    for (int i = 0; i < count; ++i)
        providers_.push_back(G_OBJECT(g_object_new(types[i], nullptr)));
    if (providers_.empty()) {
        *error = module + " lists no types";
        return false;
    }
    return true;
}

// Returns the first provider, in the order of the list, that is an instance of iface.
GObject* NautilusHarness::Provider(GType iface) const {
    for (GObject* provider : providers_)
        if (G_TYPE_CHECK_INSTANCE_TYPE(provider, iface))
            return provider;
    return nullptr;
}

std::optional<std::vector<std::string>>
NautilusHarness::Emblems(NautilusFileInfo* file, std::chrono::milliseconds timeout) {
    GObject* provider = Provider(NAUTILUS_TYPE_INFO_PROVIDER);
    if (!provider)
        return std::nullopt;
    // Cleared so the result holds only the emblems added by this request.
    ClearEmblems(file);
    bool answered = false;
    // The closure's data points at the local flag; its marshal sets the flag when the provider
    // invokes the closure.
    GClosure* complete = g_closure_new_simple(sizeof(GClosure), &answered);
    g_closure_set_marshal(complete, [](GClosure* closure, GValue*, guint, const GValue*, gpointer,
                                       gpointer) { *static_cast<bool*>(closure->data) = true; });
    // The ref and the sink together leave this function one owned reference, replacing the
    // floating one; it is dropped on either return path.
    g_closure_ref(complete);
    g_closure_sink(complete);
    NautilusOperationHandle* handle = nullptr;
    const NautilusOperationResult result = nautilus_info_provider_update_file_info(
        NAUTILUS_INFO_PROVIDER(provider), file, complete, &handle);
    // IN_PROGRESS means the provider invokes the closure later from the main context. COMPLETE
    // means the emblems were added during the call. Any other result counts as no answer.
    if (result == NAUTILUS_OPERATION_IN_PROGRESS)
        IterateUntil([&] { return answered; }, timeout);
    else
        answered = result == NAUTILUS_OPERATION_COMPLETE;
    if (!answered) {
        // Nautilus cancels what it stops waiting for.
        if (result == NAUTILUS_OPERATION_IN_PROGRESS)
            nautilus_info_provider_cancel_update(NAUTILUS_INFO_PROVIDER(provider), handle);
        g_closure_unref(complete);
        return std::nullopt;
    }
    g_closure_unref(complete);
    return EmblemsOf(file);
}

GList* NautilusHarness::MenuItems(const std::vector<NautilusFileInfo*>& files) {
    GObject* provider = Provider(NAUTILUS_TYPE_MENU_PROVIDER);
    if (!provider)
        return nullptr;
    GList* list = nullptr;
    // The list borrows the file infos; g_list_free frees only its links.
    for (NautilusFileInfo* f : files)
        list = g_list_append(list, f);
    GList* items = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider), list);
    g_list_free(list);
    return items;
}

namespace {

std::string LabelOf(NautilusMenuItem* item) {
    gchar* label = nullptr;
    // A string property comes back as a copy to free with g_free; an unset label becomes "".
    g_object_get(item, "label", &label, nullptr);
    std::string text = label ? label : "";
    g_free(label);
    return text;
}

GList* SubmenuItems(NautilusMenuItem* item) {
    NautilusMenu* menu = nullptr;
    // The object property comes back as a new reference. The items list holds its own references,
    // so the menu can be released at once.
    g_object_get(item, "menu", &menu, nullptr);
    if (!menu)
        return nullptr;
    GList* items = nautilus_menu_get_items(menu);
    g_object_unref(menu);
    return items;
}

void AddLabels(GList* items, int depth, std::string& out) {
    for (GList* l = items; l; l = l->next) {
        auto* item = NAUTILUS_MENU_ITEM(l->data);
        gboolean sensitive = TRUE;
        g_object_get(item, "sensitive", &sensitive, nullptr);
        // Two spaces per level. An insensitive "Open" one submenu deep gives "  Open (disabled)".
        out +=
            std::string(depth * 2, ' ') + LabelOf(item) + (sensitive ? "" : " (disabled)") + "\n";
        if (GList* inner = SubmenuItems(item)) {
            AddLabels(inner, depth + 1, out);
            nautilus_menu_item_list_free(inner);
        }
    }
}

} // namespace

// The search is depth-first: an item's own label is compared before its submenu is searched, and
// the first match in that order wins.
NautilusMenuItem* FindItem(GList* items, const std::string& label) {
    for (GList* l = items; l; l = l->next) {
        auto* item = NAUTILUS_MENU_ITEM(l->data);
        if (LabelOf(item) == label)
            return item;
        GList* inner = SubmenuItems(item);
        if (!inner)
            continue;
        NautilusMenuItem* found = FindItem(inner, label);
        // The submenu holds its items: the reference the list took can go.
        nautilus_menu_item_list_free(inner);
        if (found)
            return found;
    }
    return nullptr;
}

std::string Labels(GList* items) {
    std::string out;
    AddLabels(items, 0, out);
    return out;
}

} // namespace kestrune::nautilus::testing
