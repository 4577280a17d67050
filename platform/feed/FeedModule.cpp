/*
 * Finds the outside feed library and creates objects through its exported entry point.
 * FeedModulePath chooses the library: the user's setting first, then the machine's, and only a
 * machine-chosen path must pass a trust check. CreateFeedObject loads that path under a
 * process-wide mutex when nothing is loaded yet or the chosen path has changed. It then asks the
 * entry point for the unknown interface and queries that for the wanted one. The handle, path and
 * entry point live in a Module that is never destroyed and is shared by all callers.
 */
#include "platform/feed/FeedModule.h"

#include "platform/paths/InstallLayout.h"
#include "platform/paths/TrustedPath.h"
#include "platform/registry/RegKey.h"

#include <climits>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace kestrune::feed {

namespace {

// A missing key, a missing value and an unreadable value all come back empty, the same as an empty
// setting.
std::string Configured(HKEY hive) {
    RegKey key;
    std::string value;
    if (key.Open(hive, kFeedSettingsKey) != ERROR_SUCCESS ||
        key.QueryString(kFeedModuleValue, value) != ERROR_SUCCESS)
        return {};
    return value;
}

// The loaded library, kept for the life of the process.
struct Module {
    std::mutex mutex;
    std::string path;
    void* handle = nullptr;
    FeedCreateInstanceFn create = nullptr;
};

Module& TheModule() {
    static Module* m = new Module; // never destroyed: objects may outlive statics
    return *m;
}

} // namespace

std::string FeedModulePath() {
    std::string path = Configured(HKEY_CURRENT_USER);
    // machine is true only when the user's value is empty, so the trust check below applies only
    // to a path taken from HKEY_LOCAL_MACHINE.
    const bool machine = path.empty();
    if (machine)
        path = Configured(HKEY_LOCAL_MACHINE);
    const std::string fallback = paths::ModuleDir() + "/" + kFeedModuleName;
    if (path.empty())
        return fallback;
    // A relative value such as "x/lib.so" becomes ModuleDir() + "/x/lib.so".
    if (path[0] != '/')
        path = paths::ModuleDir() + "/" + path;
    // A module the machine's settings name runs in every user's program: it
    // must be one no one but root could change.
    std::string problem;
    if (machine && !paths::IsTrustedPath(path, &problem)) {
        paths::SayOnce("not loading the module " + path +
                       " the machine's settings name: " + problem);
        return fallback;
    }
    return path;
}

HRESULT CreateFeedObject(const GUID& clsid, const GUID& iid, void** out, std::string* error) {
    auto fail = [&](HRESULT hr, std::string why) {
        if (error)
            *error = std::move(why);
        return hr;
    };
    if (!out)
        return fail(E_POINTER, "no place for the object");
    *out = nullptr;

    FeedCreateInstanceFn create = nullptr;
    {
        Module& m = TheModule();
        std::lock_guard lock(m.mutex);
        // The path is decided again on every creation, so a changed setting loads the new library
        // on the next call.
        const std::string path = FeedModulePath();
        if (!m.handle || m.path != path) {
            // dlopen takes a C string, so an embedded NUL would silently load a shorter path than
            // the one configured.
            if (path.find('\0') != std::string::npos)
                return fail(REGDB_E_CLASSNOTREG, "bad feed module path");
            void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!h) {
                const char* e = dlerror();
                return fail(REGDB_E_CLASSNOTREG, std::string("cannot load the feed component: ") +
                                                     (e ? e : path.c_str()));
            }
            auto fn = reinterpret_cast<FeedCreateInstanceFn>(dlsym(h, kFeedCreateInstanceSymbol));
            // Nothing is stored until the entry point is found, so a library without one leaves
            // the previous module in use, and the next call tries again.
            if (!fn) {
                dlclose(h);
                return fail(REGDB_E_CLASSNOTREG, path + " has no " + kFeedCreateInstanceSymbol);
            }
            // A library loaded before stays loaded: objects of it may still live.
            m.handle = h;
            m.path = path;
            m.create = fn;
        }
        // The entry point is copied out under the lock, and the object is created after the lock
        // is released.
        create = m.create;
    }

    void* unknownPtr = nullptr;
    HRESULT hr = create(&clsid, &IID_IFeedUnknown, &unknownPtr);
    // A success code that still leaves a null pointer is reported as E_UNEXPECTED.
    if (FAILED(hr) || !unknownPtr)
        return fail(FAILED(hr) ? hr : E_UNEXPECTED,
                    "the feed component does not create class " + GuidToString(clsid));
    auto* unknown = static_cast<IFeedUnknown*>(unknownPtr);
    hr = unknown->QueryInterface(iid, out);
    // Releasing the unknown here leaves exactly the one reference held through *out.
    unknown->Release();
    if (FAILED(hr) || !*out) {
        *out = nullptr;
        return fail(FAILED(hr) ? hr : E_NOINTERFACE,
                    "the feed object has no interface " + GuidToString(iid));
    }
    return S_OK;
}

} // namespace kestrune::feed
