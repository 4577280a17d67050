#pragma once
// The 56-byte record that carries a file operation from the driver to the
// service and the service's answer back. Little-endian; offsets fixed.
#include "platform/fsd/FsdControlCodes.h"
#include "platform/win/NtStatus.h"
#include "platform/win/WinTypes.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrune {

enum class FsdRequestType : std::uint32_t {
    FolderQuery = 0x40,   // a folder is opened or listed
    CreateOrOpen = 0x50,  // a folder created, an existing file opened or a new file created
    NoAction = 0x60,      // never acted on
    Delete = 0x70,        // a file or folder is deleted
    ContentUpdate = 0x80, // a file's content has been written
    RenameOrMove = 0x90,  // "old?new"
    // After a CreateOrOpen of a folder or a new file that the service agreed
    // to, the driver could not make the item on the drive: whatever the
    // service did for it is to be taken back. IsDirectory as in the create.
    // Nothing waits for its answer.
    LocalCreateFailed = 0x58,
    // With no service taking it (none connected, or the item's root not
    // served), the driver refused to delete or rename away an item the
    // phone knows (FsdOfflineMarks.h). Handed up once a service takes
    // requests, later if need be; nothing waits for its answer.
    OfflineRefused = 0x78,
};

struct FsdRequest {
    DWORD RequestId = 0;
    DWORD RequestType = 0; // an FsdRequestType value, or anything else the driver sends
    std::uint8_t Reserved1[8] = {};
    NTSTATUS Status = 0;
    // Non-zero when a path follows the record. On Windows this held the
    // address of the data area; across a socket it is only a flag.
    DWORD Data = 0;
    DWORD DataLength = 0; // bytes of the path including its NUL
    // In the service's answer to a FolderQuery, and to a CreateOrOpen of a
    // folder (the new folder's): for how many milliseconds its present
    // listing of the folder stands, i.e. it would answer a query of the
    // folder in that time without listing it again; 0 when it vouches for
    // nothing (the folder was not listed, or its listing broke off). Zero
    // in a request and in every other answer.
    DWORD ListingStandsMs = 0;
    std::uint8_t Reserved2[16] = {};
    DWORD IsDirectory = 0;  // 0x50: a folder is being created
    DWORD OpenExisting = 0; // 0x50 on a file: an existing file is opened
};

static_assert(std::endian::native == std::endian::little, "records travel little-endian");
static_assert(sizeof(FsdRequest) == 56);
static_assert(offsetof(FsdRequest, RequestId) == 0);
static_assert(offsetof(FsdRequest, RequestType) == 4);
static_assert(offsetof(FsdRequest, Status) == 16);
static_assert(offsetof(FsdRequest, Data) == 20);
static_assert(offsetof(FsdRequest, DataLength) == 24);
static_assert(offsetof(FsdRequest, ListingStandsMs) == 28);
static_assert(offsetof(FsdRequest, IsDirectory) == 48);
static_assert(offsetof(FsdRequest, OpenExisting) == 52);

constexpr std::size_t FSD_REQUEST_SIZE = sizeof(FsdRequest);
// The buffer posted with a GET: the record followed by its data area.
constexpr std::size_t FSD_REQUEST_BUFFER_SIZE = FSD_REQUEST_SIZE + FSD_DATA_AREA_SIZE;

// The reply to a completed request: id and type copied, DataLength copied,
// Data set (the reply's own empty area), the given status, all else zero.
FsdRequest MakeFsdReply(const FsdRequest& request, NTSTATUS status);

// The path a completed request carries, read from its data area. Reads no
// further than request.DataLength and areaSize and stops at the first NUL, so
// an area the peer filled without a terminator cannot be overrun. Empty when
// the request carries no path (Data or DataLength 0).
std::u16string ReadFsdRequestPath(const FsdRequest& request, const std::uint8_t* area,
                                  std::size_t areaSize);

} // namespace kestrune
