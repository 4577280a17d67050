#pragma once
// A bitmap of blocks or inodes, one bit per index, least significant bit
// first, as ext2 stores it.
#include "platform/win/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kestrune::ext2 {

class Ext2Bitmap {
public:
    ULONG First = 0;   // index of bit 0
    ULONG Last = 0;    // last index in use by the volume
    ULONG RealEnd = 0; // last index of the whole last group

    // Covers First..realEnd, all clear. False when there is no memory.
    bool Allocate(ULONG first, ULONG last, ULONG realEnd);
    void Free();

    // Marking or clearing an index outside First..Last does nothing; such an
    // index tests as in use, so no search hands it out.
    void Mark(ULONG index);
    void Unmark(ULONG index);
    bool Test(ULONG index) const;

    // The same over index..index+count-1, a byte at a time where they can.
    void MarkRange(ULONG index, ULONG count);
    bool IsRangeClear(ULONG index, ULONG count) const;

    // Copies `count` bytes of the bits from byte `offset` on.
    void CopyBits(std::size_t offset, std::size_t count, std::uint8_t* out) const;
    std::size_t SizeInBytes() const { return m_size; }

private:
    // A 4 Gb volume has bitmaps of half a megabyte each, mostly clear. They
    // are taken zeroed from the system and only the stretches ever marked
    // are touched, so memory nobody marks is never paged in.
    static constexpr std::size_t kStretch = 4096;
    struct FreeMemory {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t[], FreeMemory> m_bits;
    std::size_t m_size = 0;
    std::vector<bool> m_marked; // per stretch: ever marked
};

} // namespace kestrune::ext2
