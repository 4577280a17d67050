/*
 * Turns the kernel's binary value of a POSIX access list into permission bits, but only for a
 * plain list of exactly three entries: the owner, the group and others. Any other size, version,
 * tag, repeated tag or permission above 7 yields nothing.
 */
#include "platform/fsd/daemon/FsdAccessAcl.h"

#include <cstdint>

namespace kestrune::fsd {

namespace {

// The layout the kernel uses: a version word, then entries of a tag, the
// permissions and an id, all little-endian.
constexpr std::uint32_t kAclVersion = 2;
// Each tag is a distinct bit, so seen records the tags met and rejects a repeat.
constexpr std::uint16_t kOwner = 0x01;
constexpr std::uint16_t kGroup = 0x04;
constexpr std::uint16_t kOthers = 0x20;
constexpr std::size_t kHeader = 4;
constexpr std::size_t kEntry = 8;

// Reads bytes little-endian by shifting in from the last byte: {0x02, 0x00, 0x00, 0x00} gives 2.
std::uint32_t Little(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

} // namespace

std::optional<mode_t> PermissionsOfPlainAcl(const void* value, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(value);
    // The size must be 4 + 3 * 8 = 28 bytes, so a list with a mask or named entries is longer and
    // rejected.
    if (bytes == nullptr || size != kHeader + 3 * kEntry || Little(bytes, 4) != kAclVersion) {
        return std::nullopt;
    }
    mode_t mode = 0;
    unsigned seen = 0;
    for (std::size_t i = kHeader; i < size; i += kEntry) {
        const auto tag = static_cast<std::uint16_t>(Little(bytes + i, 2));
        const std::uint32_t perm = Little(bytes + i + 2, 2);
        if (perm > 7 || (seen & tag) != 0) {
            return std::nullopt;
        }
        seen |= tag;
        switch (tag) {
        case kOwner:
            // Owner 6, group 4 and others 4 give 0644.
            mode |= perm << 6;
            break;
        case kGroup:
            mode |= perm << 3;
            break;
        case kOthers:
            mode |= perm;
            break;
        default:
            return std::nullopt;
        }
    }
    return mode;
}

} // namespace kestrune::fsd
