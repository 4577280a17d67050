#pragma once
// The functions a connectivity module exports, with C linkage so that the
// loader finds them by name. The phone link never calls these directly: it
// goes through ConaApi, which binds them at run time.
#include "platform/conapi/ConaNotify.h"
#include "platform/conapi/ConaTypes.h"

#include <cstdint>

namespace kestrune {

// Counters a simulated module keeps so that tests can assert that every
// handle, record, data block and listener was given back.
struct ConaSimCounters {
    std::uint32_t dmHandles = 0;
    std::uint32_t fsHandles = 0;
    std::uint32_t findHandles = 0;
    std::uint32_t records = 0;    // listed devices, folders and files not yet freed
    std::uint32_t dataBlocks = 0; // CONAAllocFileDataMemory / CONAReadFile blocks
    std::uint32_t dmListeners = 0;
    std::uint32_t fsListeners = 0;
};

extern "C" {

// Initialisation of the three parts of the API; repeatable after Terminate.
std::uint32_t DMAPI_Initialize(std::uint32_t version, std::uint32_t reserved);
std::uint32_t DMAPI_Terminate(std::uint32_t reserved);
std::uint32_t FSAPI_Initialize(std::uint32_t version, std::uint32_t reserved);
std::uint32_t FSAPI_Terminate(std::uint32_t reserved);
std::uint32_t CFAPI_Initialize(std::uint32_t version, std::uint32_t reserved);
std::uint32_t CFAPI_Terminate(std::uint32_t reserved);

// Device manager.
std::uint32_t CONAOpenDM(DMHANDLE* dm);
std::uint32_t CONACloseDM(DMHANDLE dm);
std::uint32_t CONAGetDeviceCount(DMHANDLE dm, std::uint32_t* count);
// Fills at most *count records and writes back how many it filled.
std::uint32_t CONAGetDevices(DMHANDLE dm, std::uint32_t* count, ConaDevice* devices);
std::uint32_t CONAFreeDeviceStructure(std::uint32_t count, ConaDevice* devices);
std::uint32_t CONARegisterDMNotifyIF(DMHANDLE dm, std::uint32_t mode, IDMAPIDeviceNotify* sink);

// File system of one phone. Folder arguments are phone paths ("\\C:\a",
// "\\\C:\a", or relative to the current folder; "\\" lists the memory
// drives); a null folder is the current folder.
std::uint32_t CONAOpenFS(const char* serial, std::uint32_t* media, FSHANDLE* fs,
                         std::uint32_t* deviceId);
std::uint32_t CONACloseFS(FSHANDLE fs);
std::uint32_t CONASetCurrentFolder(FSHANDLE fs, const char* folder);
std::uint32_t CONAFindBegin(FSHANDLE fs, std::uint32_t options, FINDHANDLE* find,
                            const char* folder);
// Each ends its list with ECONA_ALL_LISTED.
std::uint32_t CONAFindNextFolder(FINDHANDLE find, ConaFolderInfo* info);
std::uint32_t CONAFindNextFile(FINDHANDLE find, ConaFileInfo* info);
std::uint32_t CONAFindEnd(FINDHANDLE find);
std::uint32_t CONAFreeFolderInfoStructure(ConaFolderInfo* info);
std::uint32_t CONAFreeFileInfoStructure(ConaFileInfo* info);
std::uint32_t CONAGetFileInfo(FSHANDLE fs, const char* name, ConaFileInfo* info,
                              const char* folder);
std::uint32_t CONACreateFolder(FSHANDLE fs, const char* name, const char* target);
std::uint32_t CONADeleteFolder(FSHANDLE fs, const char* name, std::uint32_t options,
                               const char* parent);
std::uint32_t CONADeleteFile(FSHANDLE fs, const char* name, const char* folder);
std::uint32_t CONARenameFolder(FSHANDLE fs, const char* oldName, const char* newName,
                               const char* folder);
std::uint32_t CONARenameFile(FSHANDLE fs, const char* oldName, const char* newName,
                             const char* folder);
// Reads info->name from folder into a new data block (the old *data block is
// released) and fills info's size, time and attributes.
std::uint32_t CONAReadFile(FSHANDLE fs, ConaFileInfo* info, void** data, std::uint32_t options,
                           const char* folder);
// Writes info->size bytes of data as info->name; an existing name is refused.
// A non-zero info->time is kept as the file's time, else it is stamped now.
std::uint32_t CONAWriteFile(FSHANDLE fs, const ConaFileInfo* info, const void* data,
                            const char* folder);
// Never null for size 0.
void* CONAAllocFileDataMemory(std::uint32_t size);
std::uint32_t CONAFreeFileDataMemory(void* data);
// Phone to PC: name is the phone file in source (a phone folder), target the
// PC path of the file (or a PC folder). PC to phone: source is the PC file,
// target the phone folder, name null (the PC file's name) or the phone name.
// The new file takes the source file's modification time: the phone's time
// as the phone lists it on the PC, the PC file's on the phone (as far as the
// phone's clock can hold it).
std::uint32_t CONACopyFile(FSHANDLE fs, std::uint32_t options, const char* name, const char* source,
                           const char* target);
std::uint32_t CONACancel(FSHANDLE fs);
std::uint32_t CONARegisterFSNotifyIF(FSHANDLE fs, std::uint32_t mode, IFSAPINotify* listener);

// Hooks of the simulated module only (absent from a real one).
void SimCounters(ConaSimCounters* counters);
// Creates or removes the phone's attached marker, as kestrune-phone does.
std::uint32_t SimAttach(const char* serial);
std::uint32_t SimDetach(const char* serial);
// Sends OnDeviceUpdated for the phone.
std::uint32_t SimUpdate(const char* serial);
// Waits until every device notification caused before the call has been
// delivered; false after timeoutMs.
int SimWaitDelivered(std::uint32_t timeoutMs);

} // extern "C"

} // namespace kestrune
