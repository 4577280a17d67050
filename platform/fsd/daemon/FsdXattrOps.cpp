// The extended attributes of a node: only the "user." namespace is the
// drive's; the service's record and the daemon's marks are guarded, and an
// access list is taken as a mode.
#include "platform/fsd/daemon/FsdFilesystem.h"

#include "platform/fsd/FsdRecordValue.h"
#include "platform/fsd/FsdServiceAttributes.h"
#include "platform/fsd/daemon/FsdAccessAcl.h"
#include "platform/fsd/daemon/FsdAttributeNames.h"
#include "platform/fsd/daemon/FsdAttributeRoom.h"
#include "platform/fsd/daemon/FsdOpsSupport.h"
#include "platform/fsd/daemon/FsdShownMode.h"

#include <linux/limits.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <vector>

namespace kestrune::fsd {

namespace {

// Only the "user." namespace is the drive's; the kernel's own (security,
// system ACLs, trusted) is not supported here.
bool IsUserAttribute(const char* name) {
    return std::strncmp(name, "user.", 5) == 0;
}

// The names under which the kernel passes a file's access list and a
// folder's default list.
bool IsAcl(const char* name) {
    return std::strcmp(name, ACCESS_ACL_NAME) == 0 ||
           std::strcmp(name, "system.posix_acl_default") == 0;
}

// The record of the item at full, read whole: its value, empty with
// ENODATA when it has none. 0 or the errno of the read.
int ReadRecord(const std::string& full, std::vector<char>& value) {
    for (;;) {
        const ssize_t need = ::lgetxattr(full.c_str(), FSD_RECORD_XATTR_NAME, nullptr, 0);
        if (need < 0) {
            value.clear();
            return errno;
        }
        value.resize(static_cast<std::size_t>(need));
        const ssize_t n = need == 0 ? 0
                                    : ::lgetxattr(full.c_str(), FSD_RECORD_XATTR_NAME, value.data(),
                                                  value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return 0;
        }
        if (errno != ERANGE) {
            return errno;
        }
    }
}

// Whether a change of the daemon's mark name (set, or removed) frees the
// item: the local-only mark set (an item the phone knows may then be deleted
// or renamed while the phone is away), the no-offline or hand-up-opens mark
// removed (a file whose content never arrived served without the service, a
// file whose open fetches the phone's copy opened without it). None for any
// other attribute.
std::optional<bool> Frees(const char* name, bool set) {
    if (std::strcmp(name, FSD_LOCAL_ONLY_XATTR_NAME) == 0) {
        return set;
    }
    if (std::strcmp(name, FSD_NO_OFFLINE_XATTR_NAME) == 0 ||
        std::strcmp(name, FSD_HAND_UP_OPENS_XATTR_NAME) == 0) {
        return !set;
    }
    return std::nullopt;
}

// EPERM when the change of the daemon's mark name (set, or removed) on the
// item at full may not be made through the mount, else 0. The marks change
// there only as every writer of records changes them beside the record (the
// shell extensions do, through the mount): what asks for more care before
// the record is written, what frees the item after it. So a change that asks
// for more care is always taken (the record that asks for it may come
// next), and one that frees the item only where its record asks for the
// mark so (MarksOfRecord): a forged local-only mark would let an item the
// phone knows be deleted while the phone is away, and come back with the
// phone.
int MarkChangeRefused(const std::string& full, const char* name, bool set) {
    const auto frees = Frees(name, set);
    if (!frees || !*frees) {
        return 0;
    }
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) {
        return errno;
    }
    std::vector<char> record;
    FsdRecordMarks asked; // no record asks for no mark
    if (const int e = ReadRecord(full, record); e == 0) {
        asked = MarksOfRecord(record.data(), record.size(), S_ISDIR(st.st_mode));
    } else if (e != ENODATA) {
        return EPERM; // the record cannot be read: nothing vouches for the change
    }
    const bool mark = std::strcmp(name, FSD_LOCAL_ONLY_XATTR_NAME) == 0   ? asked.LocalOnly
                      : std::strcmp(name, FSD_NO_OFFLINE_XATTR_NAME) == 0 ? asked.NoOffline
                                                                          : asked.HandUpOpens;
    return mark == set ? 0 : EPERM;
}

} // namespace

std::optional<std::string> FsdFilesystem::FullPathOf(fuse_ino_t ino) const {
    const auto path = PathOf(ino);
    if (!path) {
        return std::nullopt;
    }
    return *path == "." ? backing_ : backing_ + "/" + *path;
}

std::optional<std::string> FsdFilesystem::AttributePathFor(fuse_req_t req, fuse_ino_t ino,
                                                           const char* name, bool write) {
    // (The kernel refuses a longer name itself, as for any file system.)
    if (std::strlen(name) > XATTR_NAME_MAX) {
        fuse_reply_err(req, ERANGE);
        return std::nullopt;
    }
    if (!IsUserAttribute(name)) {
        fuse_reply_err(req, EOPNOTSUPP);
        return std::nullopt;
    }
    auto full = FullPathOf(ino);
    if (!full) {
        fuse_reply_err(req, ENOENT);
        return std::nullopt;
    }
    const auto use = [write](FsdCaller& c, const struct stat& st) {
        return MayUseUserAttribute(c, st, write);
    };
    if (!Permits(req, ino, use)) {
        return std::nullopt;
    }
    return full;
}

void FsdFilesystem::SetXattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value,
                             size_t size, int flags) {
    if (std::strcmp(name, ACCESS_ACL_NAME) == 0) {
        SetAccessAcl(req, ino, value, size);
        return;
    }
    const auto full = AttributePathFor(req, ino, name, true);
    if (!full) {
        return;
    }
    if (std::strcmp(name, FSD_KEPT_MODE_XATTR_NAME) == 0) {
        fuse_reply_err(req, EPERM); // the mode is changed by chmod
        return;
    }
    if (std::strcmp(name, FSD_RECORD_XATTR_NAME) == 0 && !IsRecordValue(value, size)) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    if (const int e = MarkChangeRefused(*full, name, true)) {
        fuse_reply_err(req, e);
        return;
    }
    struct statvfs volume {};
    if (::fstatvfs(backingFd_, &volume) == 0 &&
        !LeavesRoomForRecord(*full, name, size, volume.f_bsize)) {
        fuse_reply_err(req, ENOSPC);
        return;
    }
    fuse_reply_err(req, ::lsetxattr(full->c_str(), name, value, size, flags) == 0 ? 0 : errno);
}

void FsdFilesystem::SetAccessAcl(fuse_req_t req, fuse_ino_t ino, const char* value, size_t size) {
    const auto permissions = PermissionsOfPlainAcl(value, size);
    if (!permissions) {
        fuse_reply_err(req, EOPNOTSUPP); // a list the mode cannot say
        return;
    }
    const auto path = PathOf(ino);
    struct stat st {};
    if (!path) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (const int e = StatShown(*path, st)) {
        fuse_reply_err(req, e);
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        fuse_reply_err(req, EOPNOTSUPP);
        return;
    }
    // A list is set as a change of mode, with its rules.
    FsdAttributeChange change;
    change.Mode = true;
    change.NewMode = (st.st_mode & 07000) | *permissions;
    mode_t mode = change.NewMode;
    FsdCaller caller = CallerOf(req);
    if (int e = MaySetAttributes(caller, st, change, &mode)) {
        fuse_reply_err(req, e);
        return;
    }
    if (const int e = SetShownMode(-1, FullPath(*path), mode)) {
        fuse_reply_err(req, e);
        return;
    }
    // The kernel keeps the mode it knew across a set attribute: it asks
    // again.
    fuse_lowlevel_notify_inval_inode(se_, ino, -1, 0);
    struct stat after = st;
    after.st_mode = (st.st_mode & S_IFMT) | mode;
    if (S_ISDIR(st.st_mode) && MayHaveLostSearch(st, after)) {
        watcher_.ExpireChildren(ino);
    }
    fuse_reply_err(req, 0);
}

void FsdFilesystem::GetXattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
    const auto full = AttributePathFor(req, ino, name, false);
    if (!full) {
        return;
    }
    if (std::strcmp(name, FSD_KEPT_MODE_XATTR_NAME) == 0) {
        fuse_reply_err(req, ENODATA); // the mode is shown as the mode
        return;
    }
    std::vector<char> value(size);
    const ssize_t n = ::lgetxattr(full->c_str(), name, size > 0 ? value.data() : nullptr, size);
    if (n < 0) {
        fuse_reply_err(req, errno);
    } else if (size == 0) {
        fuse_reply_xattr(req, static_cast<size_t>(n));
    } else {
        fuse_reply_buf(req, value.data(), static_cast<size_t>(n));
    }
}

void FsdFilesystem::ListXattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
    const auto full = FullPathOf(ino);
    if (!full) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    std::vector<char> all;
    if (const int e = ListAttributeNames(*full, all); e != 0) {
        fuse_reply_err(req, e);
        return;
    }
    std::vector<char> names;
    for (std::size_t i = 0; i < all.size();) {
        const char* name = all.data() + i;
        const std::size_t len = ::strnlen(name, all.size() - i);
        if (IsUserAttribute(name) && !IsServiceAttribute(std::string_view(name, len))) {
            names.insert(names.end(), name, name + len);
            names.push_back('\0');
        }
        i += len + 1;
    }
    if (size == 0) {
        fuse_reply_xattr(req, names.size());
    } else if (names.size() > size) {
        fuse_reply_err(req, ERANGE);
    } else {
        fuse_reply_buf(req, names.data(), names.size());
    }
}

void FsdFilesystem::RemoveXattr(fuse_req_t req, fuse_ino_t ino, const char* name) {
    if (IsAcl(name)) {
        // The drive keeps no lists: there is none to remove, the mode stays
        // (cp -a removes a folder's default list after setting its mode).
        fuse_reply_err(req, nodes_.Path(ino) ? 0 : ENOENT);
        return;
    }
    const auto full = AttributePathFor(req, ino, name, true);
    if (!full) {
        return;
    }
    if (std::strcmp(name, FSD_KEPT_MODE_XATTR_NAME) == 0) {
        fuse_reply_err(req, ENODATA);
        return;
    }
    // The record is replaced, never taken away, through the mount.
    if (std::strcmp(name, FSD_RECORD_XATTR_NAME) == 0) {
        const bool has = ::lgetxattr(full->c_str(), name, nullptr, 0) >= 0;
        fuse_reply_err(req, has ? EPERM : errno);
        return;
    }
    if (const int e = MarkChangeRefused(*full, name, false)) {
        const bool has = ::lgetxattr(full->c_str(), name, nullptr, 0) >= 0;
        fuse_reply_err(req, has ? e : errno);
        return;
    }
    fuse_reply_err(req, ::lremovexattr(full->c_str(), name) == 0 ? 0 : errno);
}

} // namespace kestrune::fsd
