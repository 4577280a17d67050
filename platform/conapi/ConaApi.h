#pragma once
// Run-time binding of a connectivity module (the phone vendor's API, or the
// simulator libconasim.so). Every function of the module has a member of the
// same name here. While no module is loaded every call answers
// ECONA_NOT_INITIALIZED; a function the module lacks answers
// ECONA_API_FUNCTION_NOT_FOUND. Strings are taken as std::string so that a
// name holding NUL is refused here instead of being cut short silently.
#include "platform/conapi/ConaFunctions.h"
#include "platform/conapi/ConaNotify.h"
#include "platform/conapi/ConaTypes.h"

#include <cstdint>
#include <string>

namespace kestrune {

class ConaApi {
public:
    ConaApi() = default;
    ~ConaApi();
    ConaApi(const ConaApi&) = delete;
    ConaApi& operator=(const ConaApi&) = delete;

    // Loads the module at path (replacing one loaded before). On failure
    // nothing is loaded and *error (when given) says why.
    bool Load(const std::string& path, std::string* error = nullptr);
    void Unload();
    bool IsLoaded() const { return module_ != nullptr; }

    // The simulator among the running program's modules: libconasim.so in
    // its modules' folder (paths::ModuleDir).
    static std::string DefaultModulePath();

    // An exported symbol of the loaded module, or null.
    void* Symbol(const char* name) const;

    std::uint32_t DMAPI_Initialize(std::uint32_t version, std::uint32_t reserved);
    std::uint32_t DMAPI_Terminate(std::uint32_t reserved);
    std::uint32_t FSAPI_Initialize(std::uint32_t version, std::uint32_t reserved);
    std::uint32_t FSAPI_Terminate(std::uint32_t reserved);
    std::uint32_t CFAPI_Initialize(std::uint32_t version, std::uint32_t reserved);
    std::uint32_t CFAPI_Terminate(std::uint32_t reserved);

    std::uint32_t CONAOpenDM(DMHANDLE* dm);
    std::uint32_t CONACloseDM(DMHANDLE dm);
    std::uint32_t CONAGetDeviceCount(DMHANDLE dm, std::uint32_t* count);
    std::uint32_t CONAGetDevices(DMHANDLE dm, std::uint32_t* count, ConaDevice* devices);
    std::uint32_t CONAFreeDeviceStructure(std::uint32_t count, ConaDevice* devices);
    std::uint32_t CONARegisterDMNotifyIF(DMHANDLE dm, std::uint32_t mode, IDMAPIDeviceNotify* sink);

    std::uint32_t CONAOpenFS(const std::string& serial, std::uint32_t* media, FSHANDLE* fs,
                             std::uint32_t* deviceId);
    std::uint32_t CONACloseFS(FSHANDLE fs);
    std::uint32_t CONASetCurrentFolder(FSHANDLE fs, const std::string& folder);
    std::uint32_t CONAFindBegin(FSHANDLE fs, std::uint32_t options, FINDHANDLE* find,
                                const std::string& folder);
    std::uint32_t CONAFindNextFolder(FINDHANDLE find, ConaFolderInfo* info);
    std::uint32_t CONAFindNextFile(FINDHANDLE find, ConaFileInfo* info);
    std::uint32_t CONAFindEnd(FINDHANDLE find);
    std::uint32_t CONAFreeFolderInfoStructure(ConaFolderInfo* info);
    std::uint32_t CONAFreeFileInfoStructure(ConaFileInfo* info);
    std::uint32_t CONAGetFileInfo(FSHANDLE fs, const std::string& name, ConaFileInfo* info,
                                  const std::string& folder);
    std::uint32_t CONACreateFolder(FSHANDLE fs, const std::string& name, const std::string& target);
    std::uint32_t CONADeleteFolder(FSHANDLE fs, const std::string& name, std::uint32_t options,
                                   const std::string& parent);
    std::uint32_t CONADeleteFile(FSHANDLE fs, const std::string& name, const std::string& folder);
    std::uint32_t CONARenameFolder(FSHANDLE fs, const std::string& oldName,
                                   const std::string& newName, const std::string& folder);
    std::uint32_t CONARenameFile(FSHANDLE fs, const std::string& oldName,
                                 const std::string& newName, const std::string& folder);
    std::uint32_t CONAReadFile(FSHANDLE fs, ConaFileInfo* info, void** data, std::uint32_t options,
                               const std::string& folder);
    std::uint32_t CONAWriteFile(FSHANDLE fs, const ConaFileInfo* info, const void* data,
                                const std::string& folder);
    // Null when no module is loaded or the module lacks the function.
    void* CONAAllocFileDataMemory(std::uint32_t size);
    std::uint32_t CONAFreeFileDataMemory(void* data);
    // name may be null (upload under the PC file's own name).
    std::uint32_t CONACopyFile(FSHANDLE fs, std::uint32_t options, const std::string* name,
                               const std::string& source, const std::string& target);
    std::uint32_t CONACancel(FSHANDLE fs);
    std::uint32_t CONARegisterFSNotifyIF(FSHANDLE fs, std::uint32_t mode, IFSAPINotify* listener);

private:
    static constexpr std::size_t kFunctionSlots = 40;

    void* module_ = nullptr;
    // The module's functions, bound when it was loaded (null: missing).
    void* functions_[kFunctionSlots] = {};
};

} // namespace kestrune
