#pragma once
// A raw volume target (an image file or a block device) opened for
// formatting. Transfers are whole: a short read or write is an error.
#include "platform/win/NtStatus.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kestrune::volume {

struct VolumeFileInformation {
    bool IsDirectory = false;
    std::uint64_t EndOfFile = 0;      // the file's length in bytes
    std::uint64_t AllocationSize = 0; // bytes it occupies on its disk
};

struct VolumeDeviceGeometry {
    std::uint32_t BytesPerSector = 512;
    std::uint64_t Length = 0; // the device's length in bytes
};

class IVolumeHandle {
public:
    virtual ~IVolumeHandle() = default;

    virtual NTSTATUS Read(std::uint64_t offset, void* buffer, std::size_t length) = 0;
    virtual NTSTATUS Write(std::uint64_t offset, const void* data, std::size_t length) = 0;

    // Makes the range read as zeros without moving the bytes through memory.
    // STATUS_NOT_SUPPORTED when the target has no such path; the caller then
    // writes the zeros itself.
    virtual NTSTATUS ZeroRange(std::uint64_t offset, std::uint64_t length) = 0;

    // Puts everything written so far on the medium.
    virtual NTSTATUS Flush() = 0;

    // Device geometry; STATUS_INVALID_DEVICE_REQUEST on a plain file.
    virtual NTSTATUS QueryDeviceGeometry(VolumeDeviceGeometry& geometry) = 0;
    virtual NTSTATUS QueryFileInformation(VolumeFileInformation& info) = 0;

    // Device controls; STATUS_INVALID_DEVICE_REQUEST on a plain file.
    virtual NTSTATUS LockVolume() = 0;
    virtual NTSTATUS UnlockVolume() = 0;
    virtual NTSTATUS DismountVolume() = 0;
};

} // namespace kestrune::volume
