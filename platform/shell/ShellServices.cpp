/*
 * Supplies the services a library uses when no host has set its own: the fallback implementation,
 * the switchable pointer that `ShellServices` reads, and two process helpers. `SetShellServices`
 * swaps the pointer, and every later call to `ShellServices` follows it.
 */
#include "platform/shell/ShellServices.h"

#include "platform/process/Spawn.h"

#include <cstdio>
#include <dlfcn.h>

namespace kestrune::shell {

namespace {

class DefaultServices final : public IShellServices {
public:
    // Only prints "caption: text" and reports OK, so a caller that branches on the answer always
    // takes the OK path.
    int MessageBox(HWND, const std::string& text, const std::string& caption, UINT) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return IDOK;
    }
    void ChangeNotify(LONG, UINT, const std::string&) override {}
    bool Execute(const std::string&, const std::string& file) override {
        return SpawnDetached("xdg-open", file);
    }
    std::optional<std::string> BrowseForFolder(const std::string&) override { return {}; }
};

// `gServices` starts null, so `ShellServices` returns these defaults until a host passes its own
// object to `SetShellServices`.
DefaultServices gDefaults;
IShellServices* gServices = nullptr;

} // namespace

IShellServices& ShellServices() {
    return gServices ? *gServices : gDefaults;
}

void SetShellServices(IShellServices* services) {
    gServices = services;
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    // `dladdr` returns zero when the address lies in no loaded object, and the file name may still
    // be absent; both cases give an empty string.
    if (dladdr(address, &info) && info.dli_fname)
        return info.dli_fname;
    return {};
}

bool SpawnDetached(const std::string& program, const std::string& argument) {
    process::SpawnOptions options;
    // The program is looked up through the search path, so a bare name like "xdg-open" is enough.
    options.searchPath = true;
    const pid_t pid = process::Spawn({program, argument}, options);
    if (pid < 0)
        return false;
    process::ReapInBackground(pid);
    return true;
}

} // namespace kestrune::shell
