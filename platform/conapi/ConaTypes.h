#pragma once
// Types, records and constants of the phone connectivity API as the phone
// link calls it. Results and handles are 32-bit; strings are UTF-8 and owned
// by whoever filled the record (the API for listings, the caller for writes).
#include "platform/win/FileTime.h"

#include <cstdint>

namespace kestrune {

using DMHANDLE = std::uint32_t;   // device manager
using FSHANDLE = std::uint32_t;   // one phone's file system
using FINDHANDLE = std::uint32_t; // one folder listing

// API versions the three initialise calls are given.
constexpr std::uint32_t CONA_DMAPI_VERSION = 32;
constexpr std::uint32_t CONA_FSAPI_VERSION = 32;
constexpr std::uint32_t CONA_CFAPI_VERSION = 10;

// Media argument of CONAOpenFS.
constexpr std::uint32_t CONA_MEDIA_DEFAULT = 1;

// Mode of the two notification registrations.
constexpr std::uint32_t CONA_REGISTER = 0x10;
constexpr std::uint32_t CONA_UNREGISTER = 0x20;

// Option bits of CONACopyFile.
constexpr std::uint32_t CONA_COPY_PHONE_TO_PC = 0x02;
constexpr std::uint32_t CONA_COPY_PC_TO_PHONE = 0x04;
constexpr std::uint32_t CONA_COPY_OVERWRITE = 0x10;

// Name prefix of the file a copy writes before it is complete and takes the
// target's name; a copy broken off by the end of its process can leave one
// behind, in the target's folder on the PC.
constexpr const char* CONA_PARTIAL_NAME_PREFIX = ".conasim-part-";

// Option bit CONAFindBegin accepts (listings are the same with or without it).
constexpr std::uint32_t CONA_FIND_OPTION_80 = 0x80;

// Options argument of CONADeleteFolder; only empty folders are ever deleted.
constexpr std::uint32_t CONA_DELETE_FOLDER_EMPTY = 1;

// Attribute bits of folder and file records. A memory drive carries the
// drive bit without the folder bit; the other bits the phone sets pass
// through unread.
constexpr std::uint32_t CONA_ATTR_FOLDER = 0x800;
constexpr std::uint32_t CONA_ATTR_DRIVE = 0x1000;
constexpr std::uint32_t CONA_ATTR_PASS_MASK = 0x100 | 0x200 | 0x400 | 0x2000 | 0x4000;

// Low 16 bits of the status of OnDeviceAdded: the phone is ready for use.
constexpr std::uint32_t CONA_DEVICE_STATUS_READY = 1;

// One phone as CONAGetDevices lists it; released with CONAFreeDeviceStructure.
struct ConaDevice {
    char* serial = nullptr;
    char* friendlyName = nullptr;
    char* model = nullptr;
};

// A folder or memory drive; released with CONAFreeFolderInfoStructure.
struct ConaFolderInfo {
    char* name = nullptr;
    std::uint32_t attributes = 0;
    FILETIME time{};       // UTC; zero for memory drives
    char* label = nullptr; // memory drives only
};

// A file; released with CONAFreeFileInfoStructure when the API filled the name.
struct ConaFileInfo {
    char* name = nullptr;
    std::uint32_t attributes = 0;
    FILETIME time{}; // UTC
    std::uint32_t size = 0;
};

} // namespace kestrune
