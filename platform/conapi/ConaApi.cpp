/*
 * Binds a connectivity module at run time and forwards each API member to the exported function of
 * the same name. One X-macro list of 34 function names drives both the slot enum and the dlsym
 * loop in Load, so a name's place in the list is its index into functions_. Load unloads any
 * earlier module, opens the new one and fills every slot, and Unload closes it and clears them
 * all. Each member goes through KESTRUNE_CONA_CALL, which answers ECONA_NOT_INITIALIZED with no
 * module, ECONA_API_FUNCTION_NOT_FOUND for an empty slot, and otherwise calls the bound pointer.
 * Members taking strings first refuse text holding NUL.
 */
#include "platform/conapi/ConaApi.h"

#include "platform/conapi/ConaResultCodes.h"
#include "platform/paths/InstallLayout.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>

namespace kestrune {

namespace {

// True when s holds an embedded NUL, where c_str() would end the string early: "a\0b" would reach
// the module as "a".
bool HasNul(const std::string& s) {
    return s.find('\0') != std::string::npos;
}

// Every function of the module, in the order of the table of bound entries.
#define KESTRUNE_CONA_FUNCTIONS(X)                                                                 \
    X(DMAPI_Initialize)                                                                            \
    X(DMAPI_Terminate)                                                                             \
    X(FSAPI_Initialize)                                                                            \
    X(FSAPI_Terminate)                                                                             \
    X(CFAPI_Initialize)                                                                            \
    X(CFAPI_Terminate)                                                                             \
    X(CONAOpenDM)                                                                                  \
    X(CONACloseDM)                                                                                 \
    X(CONAGetDeviceCount)                                                                          \
    X(CONAGetDevices)                                                                              \
    X(CONAFreeDeviceStructure)                                                                     \
    X(CONARegisterDMNotifyIF)                                                                      \
    X(CONAOpenFS)                                                                                  \
    X(CONACloseFS)                                                                                 \
    X(CONASetCurrentFolder)                                                                        \
    X(CONAFindBegin)                                                                               \
    X(CONAFindNextFolder)                                                                          \
    X(CONAFindNextFile)                                                                            \
    X(CONAFindEnd)                                                                                 \
    X(CONAFreeFolderInfoStructure)                                                                 \
    X(CONAFreeFileInfoStructure)                                                                   \
    X(CONAGetFileInfo)                                                                             \
    X(CONACreateFolder)                                                                            \
    X(CONADeleteFolder)                                                                            \
    X(CONADeleteFile)                                                                              \
    X(CONARenameFolder)                                                                            \
    X(CONARenameFile)                                                                              \
    X(CONAReadFile)                                                                                \
    X(CONAWriteFile)                                                                               \
    X(CONAAllocFileDataMemory)                                                                     \
    X(CONAFreeFileDataMemory)                                                                      \
    X(CONACopyFile)                                                                                \
    X(CONACancel)                                                                                  \
    X(CONARegisterFSNotifyIF)

// Slot indices generated from the list: kSlot_DMAPI_Initialize is 0, kSlot_CONARegisterFSNotifyIF
// is 33 and kSlotCount is 34. Adding a name to the list gives it a slot and a binding in Load, but
// its member still needs a body.
enum FunctionSlot : std::size_t {
#define KESTRUNE_CONA_SLOT(fn) kSlot_##fn,
    KESTRUNE_CONA_FUNCTIONS(KESTRUNE_CONA_SLOT)
#undef KESTRUNE_CONA_SLOT
        kSlotCount
};

} // namespace

// Closes the module so no library stays mapped after the object whose slots point into it is gone.
ConaApi::~ConaApi() {
    Unload();
}

bool ConaApi::Load(const std::string& path, std::string* error) {
    // Runs first, so a failed Load leaves nothing loaded even when a module was loaded before, and
    // IsLoaded then reports false.
    Unload();
    // An empty path, or one holding NUL, is refused before dlopen, since c_str() would hand dlopen
    // a shorter path than the caller gave.
    if (path.empty() || HasNul(path)) {
        if (error)
            *error = "no module path";
        return false;
    }
    // RTLD_NOW resolves the module's undefined symbols here, so a missing dependency makes Load
    // fail rather than a later call. RTLD_LOCAL keeps its symbols out of the global lookup.
    void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) {
        if (error) {
            // dlerror can return null when no error is recorded, and the fixed message covers
            // that.
            const char* e = dlerror();
            *error = e ? e : "cannot load module";
        }
        return false;
    }
    module_ = m;
    // Stops the build if the list grows past the 40 entries of functions_.
    static_assert(kSlotCount <= kFunctionSlots);
// A name the module does not export leaves its slot null. Load still returns true, and only that
// member answers ECONA_API_FUNCTION_NOT_FOUND.
#define KESTRUNE_CONA_BIND(fn) functions_[kSlot_##fn] = dlsym(m, #fn);
    KESTRUNE_CONA_FUNCTIONS(KESTRUNE_CONA_BIND)
#undef KESTRUNE_CONA_BIND
    return true;
}

void ConaApi::Unload() {
    if (module_) {
        dlclose(module_);
        module_ = nullptr;
    }
    // Every slot is cleared even when no module was loaded, so no pointer into an unmapped library
    // survives. Calls then answer ECONA_NOT_INITIALIZED, and CONAAllocFileDataMemory returns null.
    for (void*& f : functions_)
        f = nullptr;
}

// Built from paths::ModuleDir without checking that the file exists; a missing file shows up as a
// failed Load.
std::string ConaApi::DefaultModulePath() {
    return paths::ModuleDir() + "/libconasim.so";
}

// Looks up names outside the slot table, such as SimCounters or SimAttach, on every call. With no
// module it returns null instead of passing a null handle to dlsym.
void* ConaApi::Symbol(const char* name) const {
    return module_ ? dlsym(module_, name) : nullptr;
}

// Each member calls the entry its function was bound to when the module
// was loaded (a listing calls some of them for every entry).
#define KESTRUNE_CONA_CALL(fn, ...)                                                                \
    do {                                                                                           \
        if (!module_)                                                                              \
            return ECONA_NOT_INITIALIZED;                                                          \
        auto f = reinterpret_cast<decltype(&::kestrune::fn)>(functions_[kSlot_##fn]);              \
        if (!f)                                                                                    \
            return ECONA_API_FUNCTION_NOT_FOUND;                                                   \
        return f(__VA_ARGS__);                                                                     \
    } while (0)

// decltype(&::kestrune::fn) is the pointer type of the C declaration in ConaFunctions.h, so each
// cast slot gets the exported function's exact signature and the arguments are type-checked
// against it. module_ is tested before the slot.
std::uint32_t ConaApi::DMAPI_Initialize(std::uint32_t version, std::uint32_t reserved) {
    KESTRUNE_CONA_CALL(DMAPI_Initialize, version, reserved);
}
std::uint32_t ConaApi::DMAPI_Terminate(std::uint32_t reserved) {
    KESTRUNE_CONA_CALL(DMAPI_Terminate, reserved);
}
std::uint32_t ConaApi::FSAPI_Initialize(std::uint32_t version, std::uint32_t reserved) {
    KESTRUNE_CONA_CALL(FSAPI_Initialize, version, reserved);
}
std::uint32_t ConaApi::FSAPI_Terminate(std::uint32_t reserved) {
    KESTRUNE_CONA_CALL(FSAPI_Terminate, reserved);
}
std::uint32_t ConaApi::CFAPI_Initialize(std::uint32_t version, std::uint32_t reserved) {
    KESTRUNE_CONA_CALL(CFAPI_Initialize, version, reserved);
}
std::uint32_t ConaApi::CFAPI_Terminate(std::uint32_t reserved) {
    KESTRUNE_CONA_CALL(CFAPI_Terminate, reserved);
}

std::uint32_t ConaApi::CONAOpenDM(DMHANDLE* dm) {
    KESTRUNE_CONA_CALL(CONAOpenDM, dm);
}
std::uint32_t ConaApi::CONACloseDM(DMHANDLE dm) {
    KESTRUNE_CONA_CALL(CONACloseDM, dm);
}
std::uint32_t ConaApi::CONAGetDeviceCount(DMHANDLE dm, std::uint32_t* count) {
    KESTRUNE_CONA_CALL(CONAGetDeviceCount, dm, count);
}
std::uint32_t ConaApi::CONAGetDevices(DMHANDLE dm, std::uint32_t* count, ConaDevice* devices) {
    KESTRUNE_CONA_CALL(CONAGetDevices, dm, count, devices);
}
std::uint32_t ConaApi::CONAFreeDeviceStructure(std::uint32_t count, ConaDevice* devices) {
    KESTRUNE_CONA_CALL(CONAFreeDeviceStructure, count, devices);
}
std::uint32_t ConaApi::CONARegisterDMNotifyIF(DMHANDLE dm, std::uint32_t mode,
                                              IDMAPIDeviceNotify* sink) {
    KESTRUNE_CONA_CALL(CONARegisterDMNotifyIF, dm, mode, sink);
}

// The NUL checks run only with a module loaded, so an unloaded ConaApi answers
// ECONA_NOT_INITIALIZED for any argument. With a module loaded, a serial holding NUL gets
// ECONA_INVALID_PARAMETER before the slot is looked at, even if the module lacks CONAOpenFS.
std::uint32_t ConaApi::CONAOpenFS(const std::string& serial, std::uint32_t* media, FSHANDLE* fs,
                                  std::uint32_t* deviceId) {
    if (module_ && HasNul(serial))
        return ECONA_INVALID_PARAMETER;
    KESTRUNE_CONA_CALL(CONAOpenFS, serial.c_str(), media, fs, deviceId);
}
std::uint32_t ConaApi::CONACloseFS(FSHANDLE fs) {
    KESTRUNE_CONA_CALL(CONACloseFS, fs);
}
std::uint32_t ConaApi::CONASetCurrentFolder(FSHANDLE fs, const std::string& folder) {
    // NUL in a folder is reported as a folder-name error, not as a general parameter error.
    if (module_ && HasNul(folder))
        return ECONA_FOLDER_NAME_INVALID;
    KESTRUNE_CONA_CALL(CONASetCurrentFolder, fs, folder.c_str());
}
std::uint32_t ConaApi::CONAFindBegin(FSHANDLE fs, std::uint32_t options, FINDHANDLE* find,
                                     const std::string& folder) {
    if (module_ && HasNul(folder))
        return ECONA_FOLDER_NAME_INVALID;
    KESTRUNE_CONA_CALL(CONAFindBegin, fs, options, find, folder.c_str());
}
std::uint32_t ConaApi::CONAFindNextFolder(FINDHANDLE find, ConaFolderInfo* info) {
    KESTRUNE_CONA_CALL(CONAFindNextFolder, find, info);
}
std::uint32_t ConaApi::CONAFindNextFile(FINDHANDLE find, ConaFileInfo* info) {
    KESTRUNE_CONA_CALL(CONAFindNextFile, find, info);
}
std::uint32_t ConaApi::CONAFindEnd(FINDHANDLE find) {
    KESTRUNE_CONA_CALL(CONAFindEnd, find);
}
std::uint32_t ConaApi::CONAFreeFolderInfoStructure(ConaFolderInfo* info) {
    KESTRUNE_CONA_CALL(CONAFreeFolderInfoStructure, info);
}
std::uint32_t ConaApi::CONAFreeFileInfoStructure(ConaFileInfo* info) {
    KESTRUNE_CONA_CALL(CONAFreeFileInfoStructure, info);
}
std::uint32_t ConaApi::CONAGetFileInfo(FSHANDLE fs, const std::string& name, ConaFileInfo* info,
                                       const std::string& folder) {
    // name is checked before folder, so when both hold NUL the answer is ECONA_FILE_NAME_INVALID.
    if (module_ && HasNul(name))
        return ECONA_FILE_NAME_INVALID;
    if (module_ && HasNul(folder))
        return ECONA_FOLDER_NAME_INVALID;
    KESTRUNE_CONA_CALL(CONAGetFileInfo, fs, name.c_str(), info, folder.c_str());
}
std::uint32_t ConaApi::CONACreateFolder(FSHANDLE fs, const std::string& name,
                                        const std::string& target) {
    // Both the new folder's name and its target count as folder names, so NUL in either gives the
    // folder-name code.
    if (module_ && (HasNul(name) || HasNul(target)))
        return ECONA_FOLDER_NAME_INVALID;
    KESTRUNE_CONA_CALL(CONACreateFolder, fs, name.c_str(), target.c_str());
}
std::uint32_t ConaApi::CONADeleteFolder(FSHANDLE fs, const std::string& name, std::uint32_t options,
                                        const std::string& parent) {
    if (module_ && (HasNul(name) || HasNul(parent)))
        return ECONA_FOLDER_NAME_INVALID;
    KESTRUNE_CONA_CALL(CONADeleteFolder, fs, name.c_str(), options, parent.c_str());
}
std::uint32_t ConaApi::CONADeleteFile(FSHANDLE fs, const std::string& name,
                                      const std::string& folder) {
    if (module_ && HasNul(name))
        return ECONA_FILE_NAME_INVALID;
    if (module_ && HasNul(folder))
        return ECONA_FOLDER_NAME_INVALID;
    KESTRUNE_CONA_CALL(CONADeleteFile, fs, name.c_str(), folder.c_str());
}
std::uint32_t ConaApi::CONARenameFolder(FSHANDLE fs, const std::string& oldName,
                                        const std::string& newName, const std::string& folder) {
    // All three strings of a folder rename count as folder names.
    if (module_ && (HasNul(oldName) || HasNul(newName) || HasNul(folder)))
        return ECONA_FOLDER_NAME_INVALID;
    KESTRUNE_CONA_CALL(CONARenameFolder, fs, oldName.c_str(), newName.c_str(), folder.c_str());
}
std::uint32_t ConaApi::CONARenameFile(FSHANDLE fs, const std::string& oldName,
                                      const std::string& newName, const std::string& folder) {
    // For a file rename the two names give the file-name code, and only folder gives the
    // folder-name code; CONADeleteFile and CONAGetFileInfo split the same way.
    if (module_ && (HasNul(oldName) || HasNul(newName)))
        return ECONA_FILE_NAME_INVALID;
    if (module_ && HasNul(folder))
        return ECONA_FOLDER_NAME_INVALID;
    KESTRUNE_CONA_CALL(CONARenameFile, fs, oldName.c_str(), newName.c_str(), folder.c_str());
}
std::uint32_t ConaApi::CONAReadFile(FSHANDLE fs, ConaFileInfo* info, void** data,
                                    std::uint32_t options, const std::string& folder) {
    // Only folder is checked here: the file to read is named inside info, which is passed on as
    // is.
    if (module_ && HasNul(folder))
        return ECONA_FOLDER_NAME_INVALID;
    KESTRUNE_CONA_CALL(CONAReadFile, fs, info, data, options, folder.c_str());
}
std::uint32_t ConaApi::CONAWriteFile(FSHANDLE fs, const ConaFileInfo* info, const void* data,
                                     const std::string& folder) {
    if (module_ && HasNul(folder))
        return ECONA_FOLDER_NAME_INVALID;
    KESTRUNE_CONA_CALL(CONAWriteFile, fs, info, data, folder.c_str());
}
// Written out instead of using KESTRUNE_CONA_CALL because it returns a pointer, not a result code.
// It checks only the slot, which Unload clears, so with no module it still returns null.
void* ConaApi::CONAAllocFileDataMemory(std::uint32_t size) {
    auto f = reinterpret_cast<decltype(&::kestrune::CONAAllocFileDataMemory)>(
        functions_[kSlot_CONAAllocFileDataMemory]);
    return f ? f(size) : nullptr;
}
std::uint32_t ConaApi::CONAFreeFileDataMemory(void* data) {
    KESTRUNE_CONA_CALL(CONAFreeFileDataMemory, data);
}
std::uint32_t ConaApi::CONACopyFile(FSHANDLE fs, std::uint32_t options, const std::string* name,
                                    const std::string& source, const std::string& target) {
    // name is optional: only a present name is checked, and a null one is passed on as a null C
    // string.
    if (module_ && name && HasNul(*name))
        return ECONA_FILE_NAME_INVALID;
    // NUL in source or target gives the file-name code, even where target is a folder.
    if (module_ && (HasNul(source) || HasNul(target)))
        return ECONA_FILE_NAME_INVALID;
    KESTRUNE_CONA_CALL(CONACopyFile, fs, options, name ? name->c_str() : nullptr, source.c_str(),
                       target.c_str());
}
std::uint32_t ConaApi::CONACancel(FSHANDLE fs) {
    KESTRUNE_CONA_CALL(CONACancel, fs);
}
std::uint32_t ConaApi::CONARegisterFSNotifyIF(FSHANDLE fs, std::uint32_t mode,
                                              IFSAPINotify* listener) {
    KESTRUNE_CONA_CALL(CONARegisterFSNotifyIF, fs, mode, listener);
}

#undef KESTRUNE_CONA_CALL

} // namespace kestrune
