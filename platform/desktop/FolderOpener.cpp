/*
 * HasDisplay checks two environment variables. OpenFolder starts a detached thread that turns the
 * path into a file URI, asks GIO to launch the default handler for it, and passes done an empty
 * text on success or GIO's message on failure.
 */
#include "platform/desktop/FolderOpener.h"

#include <gio/gio.h>

#include <cstdlib>
#include <thread>

namespace kestrune::desktop {

namespace {

bool Named(const char* variable) {
    const char* value = std::getenv(variable);
    // A variable that is set but empty counts as not naming a display.
    return value != nullptr && *value != 0;
}

// Hands the folder over; empty, or why it could not be.
std::string Launch(const std::string& posixPath) {
    GError* error = nullptr;
    // g_filename_to_uri fails on a relative path, leaving uri null and the reason in error.
    gchar* uri = g_filename_to_uri(posixPath.c_str(), nullptr, &error);
    bool launched = false;
    if (uri != nullptr) {
        launched = g_app_info_launch_default_for_uri(uri, nullptr, &error) != FALSE;
        g_free(uri);
    }
    std::string failure;
    if (!launched) {
        failure = error != nullptr && error->message != nullptr ? error->message
                                                                : "no file manager for folders";
    }
    if (error != nullptr) {
        g_error_free(error);
    }
    return failure;
}

} // namespace

bool HasDisplay() {
    return Named("DISPLAY") || Named("WAYLAND_DISPLAY");
}

void OpenFolder(const std::string& posixPath, std::function<void(const std::string&)> done) {
    // The path is copied and done moved into the thread, so nothing of the caller's has to outlive
    // the call; the thread is detached and never joined.
    std::thread([posixPath, done = std::move(done)] {
        const std::string failure = Launch(posixPath);
        if (done) {
            done(failure);
        }
    }).detach();
}

} // namespace kestrune::desktop
