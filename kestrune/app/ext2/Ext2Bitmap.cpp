/*
 * Keeps a bitmap in a calloc'd byte array, plus one flag for each 4096-byte stretch that says
 * whether anything in it was ever marked. Reads check the flag first and treat an unflagged
 * stretch as all clear without touching its bytes. Writes set the flag before the bits, so pages
 * of stretches that are never marked are not touched. Allocate must come first. Indices outside
 * First..Last are ignored by writes and test as in use.
 */
#include "kestrune/app/ext2/Ext2Bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kestrune::ext2 {

bool Ext2Bitmap::Allocate(ULONG first, ULONG last, ULONG realEnd) {
    Free();
    First = first;
    Last = last;
    RealEnd = realEnd;
    // The bytes cover First..realEnd rounded up: first 1 and realEnd 8192 give 8192 bits, or 1024
    // bytes.
    const std::size_t size = (static_cast<std::uint64_t>(realEnd) - first + 1 + 7) / 8;
    m_bits.reset(static_cast<std::uint8_t*>(std::calloc(size, 1)));
    if (!m_bits)
        return false;
    try {
        // One flag per stretch, rounded up: 1024 bytes give one flag and 4097 bytes give two.
        m_marked.assign((size + kStretch - 1) / kStretch, false);
    } catch (const std::bad_alloc&) {
        Free();
        return false;
    }
    m_size = size;
    return true;
}

void Ext2Bitmap::Free() {
    m_bits.reset();
    m_size = 0;
    m_marked.clear();
    m_marked.shrink_to_fit();
}

void Ext2Bitmap::Mark(ULONG index) {
    if (index < First || index > Last || !m_bits)
        return;
    const ULONG bit = index - First;
    m_marked[bit / 8 / kStretch] = true;
    m_bits[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
}

void Ext2Bitmap::Unmark(ULONG index) {
    if (index < First || index > Last || !m_bits)
        return;
    const ULONG bit = index - First;
    // A stretch that was never flagged is already all clear, so its bytes are left alone.
    if (m_marked[bit / 8 / kStretch])
        m_bits[bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
}

bool Ext2Bitmap::Test(ULONG index) const {
    if (index < First || index > Last || !m_bits)
        return true;
    const ULONG bit = index - First;
    return m_marked[bit / 8 / kStretch] && ((m_bits[bit / 8] >> (bit % 8)) & 1u);
}

void Ext2Bitmap::MarkRange(ULONG index, ULONG count) {
    if (!m_bits || count == 0)
        return;
    std::uint64_t from = std::max(index, First);
    const std::uint64_t to = std::min<std::uint64_t>(std::uint64_t{index} + count - 1, Last);
    // Marks bits singly until the position is byte-aligned relative to First, fills whole bytes
    // with memset, then marks the leftovers singly. With First 1, index 5 and count 20, indices
    // 5..8 are marked singly, then bytes 1 and 2 cover 9..24.
    for (; from <= to && (from - First) % 8 != 0; ++from)
        Mark(static_cast<ULONG>(from));
    if (from > to)
        return;
    const std::size_t fullBytes = static_cast<std::size_t>((to - from + 1) / 8);
    const std::size_t byte = static_cast<std::size_t>((from - First) / 8);
    // Flags stretches through byte+fullBytes, one byte past the filled range, capped at the
    // vector's size.
    for (std::size_t s = byte / kStretch; s <= (byte + fullBytes) / kStretch && s < m_marked.size();
         ++s)
        m_marked[s] = true;
    std::memset(m_bits.get() + byte, 0xFF, fullBytes);
    for (from += std::uint64_t{fullBytes} * 8; from <= to; ++from)
        Mark(static_cast<ULONG>(from));
}

bool Ext2Bitmap::IsRangeClear(ULONG index, ULONG count) const {
    if (count == 0)
        return true;
    const std::uint64_t last = std::uint64_t{index} + count - 1;
    if (!m_bits || index < First || last > Last)
        return false;
    std::uint64_t i = index;
    for (; i <= last && (i - First) % 8 != 0; ++i)
        if (Test(static_cast<ULONG>(i)))
            return false;
    // Whole aligned bytes are checked at once, and an unflagged stretch counts as clear whatever
    // its bytes hold.
    for (; i + 7 <= last; i += 8) {
        const std::size_t byte = static_cast<std::size_t>((i - First) / 8);
        if (m_marked[byte / kStretch] && m_bits[byte] != 0)
            return false;
    }
    for (; i <= last; ++i)
        if (Test(static_cast<ULONG>(i)))
            return false;
    return true;
}

// Bytes past m_size and bytes of unflagged stretches come out as zero. Each pass stops at the end
// of the current stretch, so the flag is checked once per stretch.
void Ext2Bitmap::CopyBits(std::size_t offset, std::size_t count, std::uint8_t* out) const {
    while (count > 0) {
        if (offset >= m_size) {
            std::memset(out, 0, count);
            return;
        }
        const std::size_t stretch = offset / kStretch;
        const std::size_t n = std::min({count, (stretch + 1) * kStretch - offset, m_size - offset});
        if (m_marked[stretch])
            std::memcpy(out, m_bits.get() + offset, n);
        else
            std::memset(out, 0, n);
        offset += n;
        count -= n;
        out += n;
    }
}

} // namespace kestrune::ext2
