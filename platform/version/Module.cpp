#include "platform/version/Module.h"

#include "platform/paths/ProgramPath.h"

#include <climits>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace kestrune {

std::string GetModuleFileName(HMODULE module) {
    if (module == nullptr) {
        return paths::ProgramFile();
    }
    struct link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return std::string();
    if (map->l_name[0] == '\0')
        return GetModuleFileName(nullptr); // the main program's own entry
    return map->l_name;
}

HMODULE GetModuleHandleFromAddress(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return nullptr;
    // RTLD_NOLOAD hands back the handle of a module that is already loaded
    // without loading anything; the reference it adds is dropped again.
    void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle;
}

} // namespace kestrune
