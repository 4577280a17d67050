#include "platform/fsd/daemon/FsdAttributeRoom.h"

#include "platform/fsd/FsdServiceAttributes.h"
#include "platform/fsd/daemon/FsdAttributeNames.h"

#include <cerrno>
#include <string_view>
#include <sys/xattr.h>
#include <vector>

namespace kestrune::fsd {

namespace {

// The attribute block: a header, the entries (each a fixed part and the
// name without its namespace, which the entry holds as a number), a zero
// word after the last entry, and the values; names and values take whole
// 4-byte words.
constexpr std::size_t kBlockHeader = 32;
constexpr std::size_t kEndMark = 4;
constexpr std::size_t kEntry = 16;

constexpr std::size_t Words(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

std::size_t Cost(std::string_view name, std::size_t size) {
    for (std::string_view space : {"user.", "trusted.", "security.", "system."}) {
        if (name.starts_with(space)) {
            name.remove_prefix(space.size());
            break;
        }
    }
    return Words(kEntry + name.size()) + Words(size);
}

} // namespace

bool LeavesRoomForRecord(const std::string& full, const char* name, std::size_t size,
                         std::size_t blockSize) {
    if (IsServiceAttribute(name) || blockSize <= kBlockHeader + kEndMark) {
        return true;
    }
    std::vector<char> names;
    if (ListAttributeNames(full, names) != 0) {
        return true;
    }
    std::size_t used = Cost(FSD_RECORD_XATTR_NAME, FSD_RECORD_ROOM) +
                       Cost(FSD_NO_OFFLINE_XATTR_NAME, 1) + Cost(FSD_LOCAL_ONLY_XATTR_NAME, 1) +
                       Cost(FSD_HAND_UP_OPENS_XATTR_NAME, 1) + Cost(FSD_KEPT_MODE_XATTR_NAME, 5) +
                       Cost(name, size);
    for (std::size_t i = 0; i < names.size();) {
        const std::string other(names.data() + i);
        i += other.size() + 1;
        if (IsServiceAttribute(other) || other == name) {
            continue; // counted above, or replaced by the new value
        }
        const ssize_t value = ::lgetxattr(full.c_str(), other.c_str(), nullptr, 0);
        used += Cost(other, value > 0 ? static_cast<std::size_t>(value) : 0);
    }
    return used <= blockSize - kBlockHeader - kEndMark;
}

} // namespace kestrune::fsd
