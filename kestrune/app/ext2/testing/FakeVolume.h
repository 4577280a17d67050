/*
 * Stands in for a volume handle in tests: FakeVolume carries out each call on a FakeState that the
 * test keeps through a shared pointer after handing the handle over. The state holds the content
 * as a sparse map of 512-byte sectors and appends recorded calls to Ops, so a test can check both
 * bytes and call order. Size bounds reads and writes, and Device decides whether geometry and
 * control calls succeed. ZeroRangeSupported and FailWrite steer the formatter into its fallback
 * and failure paths.
 */
#pragma once
// An in-memory volume target that records every call made on it.
#include "platform/volume/VolumeHandle.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kestrune::ext2::testing {

struct FakeOp {
    char Kind; // 'R'ead 'W'rite 'Z'ero range 'F'lush 'L'ock 'U'nlock 'D'ismount
    std::uint64_t Offset;
    std::uint64_t Length;
    // The defaulted comparison lets a test compare recorded operations against expected lists
    // directly.
    bool operator==(const FakeOp&) const = default;
};

struct FakeState {
    std::uint64_t Size = 0;
    bool Device = false;
    bool ZeroRangeSupported = false;
    // Answers the status a write at (offset, length) fails with, or 0.
    std::function<NTSTATUS(std::uint64_t, std::uint64_t)> FailWrite;
    std::vector<FakeOp> Ops;
    std::map<std::uint64_t, std::array<std::uint8_t, 512>> Sectors; // absent sectors read as zeros

    // Splits the range at sector edges, and null data writes zeros. Example: offset 1000 with
    // length 100 writes 24 bytes at 488 of sector 1, then 76 bytes at the start of sector 2.
    // Touched sectors are created even when zeroed.
    void Store(std::uint64_t offset, const std::uint8_t* data, std::uint64_t length) {
        while (length) {
            auto& sector = Sectors[offset / 512];
            const std::uint64_t at = offset % 512;
            const std::uint64_t n = std::min<std::uint64_t>(length, 512 - at);
            if (data)
                std::memcpy(sector.data() + at, data, n);
            else
                std::memset(sector.data() + at, 0, n);
            offset += n;
            length -= n;
            if (data)
                data += n;
        }
    }
    void Load(std::uint64_t offset, std::uint8_t* out, std::uint64_t length) const {
        while (length) {
            const std::uint64_t at = offset % 512;
            const std::uint64_t n = std::min<std::uint64_t>(length, 512 - at);
            auto it = Sectors.find(offset / 512);
            if (it == Sectors.end())
                std::memset(out, 0, n);
            else
                std::memcpy(out, it->second.data() + at, n);
            offset += n;
            length -= n;
            out += n;
        }
    }
    std::vector<FakeOp> OpsOf(char kind) const {
        std::vector<FakeOp> r;
        for (const auto& op : Ops)
            if (op.Kind == kind)
                r.push_back(op);
        return r;
    }
};

class FakeVolume final : public volume::IVolumeHandle {
public:
    explicit FakeVolume(std::shared_ptr<FakeState> state) : m(std::move(state)) {}

    NTSTATUS Read(std::uint64_t offset, void* buffer, std::size_t length) override {
        // Recorded before the bounds check, so a failed read still shows in Ops.
        m->Ops.push_back({'R', offset, length});
        if (offset + length > m->Size)
            return STATUS_END_OF_FILE;
        m->Load(offset, static_cast<std::uint8_t*>(buffer), length);
        return STATUS_SUCCESS;
    }
    NTSTATUS Write(std::uint64_t offset, const void* data, std::size_t length) override {
        m->Ops.push_back({'W', offset, length});
        // FailWrite is asked before the size check, and the write is recorded even when it fails.
        if (m->FailWrite)
            if (const NTSTATUS s = m->FailWrite(offset, length))
                return s;
        if (offset + length > m->Size)
            return STATUS_DISK_FULL;
        m->Store(offset, static_cast<const std::uint8_t*>(data), length);
        return STATUS_SUCCESS;
    }
    NTSTATUS ZeroRange(std::uint64_t offset, std::uint64_t length) override {
        // Returns before recording, so Ops holds only zero ranges that actually took effect.
        if (!m->ZeroRangeSupported)
            return STATUS_NOT_SUPPORTED;
        m->Ops.push_back({'Z', offset, length});
        m->Store(offset, nullptr, length);
        return STATUS_SUCCESS;
    }
    NTSTATUS Flush() override {
        m->Ops.push_back({'F', 0, 0});
        return STATUS_SUCCESS;
    }
    NTSTATUS QueryDeviceGeometry(volume::VolumeDeviceGeometry& g) override {
        if (!m->Device)
            return STATUS_INVALID_DEVICE_REQUEST;
        g.BytesPerSector = 512;
        g.Length = m->Size;
        return STATUS_SUCCESS;
    }
    NTSTATUS QueryFileInformation(volume::VolumeFileInformation& info) override {
        info.IsDirectory = false;
        info.EndOfFile = m->Size;
        info.AllocationSize = 0;
        return STATUS_SUCCESS;
    }
    NTSTATUS LockVolume() override { return Control('L'); }
    NTSTATUS UnlockVolume() override { return Control('U'); }
    NTSTATUS DismountVolume() override { return Control('D'); }

private:
    NTSTATUS Control(char kind) {
        // A non-device refuses lock, unlock and dismount, and nothing is recorded.
        if (!m->Device)
            return STATUS_INVALID_DEVICE_REQUEST;
        m->Ops.push_back({kind, 0, 0});
        return STATUS_SUCCESS;
    }

    std::shared_ptr<FakeState> m;
};

} // namespace kestrune::ext2::testing
