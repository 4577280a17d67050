/*
 * Keeps one stored value per device and inode, valid only while the item's change time still
 * matches the one seen when it was kept. Trusted tells callers, from the file system type, whether
 * to use it.
 */
#include "kestrune/phone/nokfs/NokRecordCache.h"

#include <sys/vfs.h>

namespace kestrune {

namespace {

// A FUSE mount (fuse2fs, say): its daemon decides what moves a change time.
constexpr long kFuseMagic = 0x65735546;

} // namespace

bool NokRecordCache::Trusted(int folderFd) {
    struct statfs fs {};
    // A failing fstatfs counts as untrusted.
    return ::fstatfs(folderFd, &fs) == 0 && static_cast<long>(fs.f_type) != kFuseMagic;
}

bool NokRecordCache::Find(const paths::EntryIdentity& identity, std::string* value) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = items_.find(Key{identity.device, identity.inode});
    // A differing seconds or nanoseconds part is a miss and leaves *value untouched.
    if (it == items_.end() || it->second.changeSeconds != identity.changeSeconds ||
        it->second.changeNanoseconds != identity.changeNanoseconds) {
        return false;
    }
    *value = it->second.value;
    return true;
}

void NokRecordCache::Keep(const paths::EntryIdentity& identity, const std::string& value,
                          std::int64_t readAt) {
    const Key key{identity.device, identity.inode};
    std::lock_guard<std::mutex> lock(mutex_);
    // With kSettled at 2 and readAt at 1000, a change at second 999 drops any kept value, while a
    // change at 998 is kept.
    if (identity.changeSeconds > readAt - kSettled.count()) {
        items_.erase(key); // changed moments ago: read again next time
        return;
    }
    if (items_.size() >= kMaxItems) {
        items_.clear();
    }
    items_[key] = Kept{identity.changeSeconds, identity.changeNanoseconds, value};
}

std::size_t NokRecordCache::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
}

} // namespace kestrune
