#include "platform/nautilus/NautilusServices.h"

#include <gio/gio.h>

#include <cstdio>

namespace kestrune::nautilus {

namespace {

constexpr int kNotifyTimeoutMs = 5000;

// Runs fn once in the default main context (at once when this thread owns
// it, else at its next iteration).
void InMainContext(std::function<void()> fn) {
    auto* job = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace

int NautilusServices::MessageBox(HWND, const std::string& text, const std::string& caption,
                                 UINT style) {
    const std::string title = caption.empty() ? "Error" : caption;
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    // A connection of the box's own: the process's shared one may end the
    // process when its bus goes away.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* bus =
        address
            ? g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &error)
            : nullptr;
    g_free(address);
    if (!bus) {
        g_clear_error(&error);
        return shell::IDOK;
    }
    const gchar* const noActions[] = {nullptr};
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Like a message box, the call returns once the message is shown (or
    // after a bound); the extensions call it off the GUI thread.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susss^asa{sv}i)", "Kestrune", 0u,
                      (style & MB_ICONERROR) ? "dialog-error" : "dialog-information", title.c_str(),
                      text.c_str(), noActions, &hints, -1),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, &error);
    if (reply)
        g_variant_unref(reply);
    else
        g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return shell::IDOK;
}

void NautilusServices::ChangeNotify(LONG event, UINT, const std::string& path) {
    const bool withItems = event == shell::SHCNE_UPDATEDIR;
    InMainContext([this, path, withItems] { refresh_(path, withItems); });
}

bool NautilusServices::Execute(const std::string&, const std::string& file) {
    GFile* location = g_file_new_for_path(file.c_str());
    gchar* uri = g_file_get_uri(location);
    g_object_unref(location);
    std::string text(uri);
    g_free(uri);
    InMainContext([text] {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
            std::fprintf(stderr, "kestrune-nautilus: cannot open %s: %s\n", text.c_str(),
                         error->message);
            g_clear_error(&error);
        }
    });
    return true;
}

std::optional<std::string> NautilusServices::BrowseForFolder(const std::string&) {
    return std::nullopt;
}

} // namespace kestrune::nautilus
