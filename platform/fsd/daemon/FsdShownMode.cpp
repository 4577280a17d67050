/*
 * Translates between the mode an item shows through the mount and what its backing item carries.
 * IsKeptMode decides whether a mode needs keeping. SetShownMode either sets the mode directly, or
 * writes it as octal text in the extended attribute and then gives the backing item full owner
 * bits plus the sticky sign. ShowKeptMode reads that attribute back into freshly read attributes
 * whenever the sign is present. Each function works through fd when it is not negative, else at
 * the path.
 */
#include "platform/fsd/daemon/FsdShownMode.h"

#include "platform/fsd/FsdServiceAttributes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kestrune::fsd {

namespace {

constexpr mode_t kModeBits = 07777;

// What the owner may always do with a backing item of the kind.
mode_t OwnerNeeds(bool dir) {
    return dir ? S_IRWXU : (S_IRUSR | S_IWUSR);
}

int StatItem(int fd, const std::string& full, struct stat& st) {
    const int r = fd >= 0 ? ::fstat(fd, &st) : ::lstat(full.c_str(), &st);
    return r == 0 ? 0 : errno;
}

int ChangeMode(int fd, const std::string& full, mode_t mode) {
    const int r = fd >= 0 ? ::fchmod(fd, mode) : ::fchmodat(AT_FDCWD, full.c_str(), mode, 0);
    return r == 0 ? 0 : errno;
}

} // namespace

bool IsKeptMode(mode_t mode, bool dir) {
    // Example: file 0444 lacks S_IWUSR of 0600, so it is kept; 0644 is not kept; folder 01755 is
    // kept for its sticky bit.
    return (mode & OwnerNeeds(dir)) != OwnerNeeds(dir) || (mode & S_ISVTX) != 0;
}

void ShowKeptMode(struct stat& st, int fd, const std::string& full) {
    // Only regular files and folders can carry the sign; other kinds always show their own mode.
    if ((st.st_mode & S_ISVTX) == 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        return;
    }
    char text[16];
    const ssize_t n =
        fd >= 0 ? ::fgetxattr(fd, FSD_KEPT_MODE_XATTR_NAME, text, sizeof text - 1)
                : ::lgetxattr(full.c_str(), FSD_KEPT_MODE_XATTR_NAME, text, sizeof text - 1);
    if (n <= 0) {
        return; // a sticky bit of its own
    }
    text[n] = 0;
    char* end = nullptr;
    const unsigned long kept = std::strtoul(text, &end, 8);
    // Trailing non-octal characters or bits beyond 07777 make the attribute unusable, and the
    // backing mode is shown as read.
    if (*end != 0 || kept > kModeBits) {
        return;
    }
    // The file-type bits of the backing item are kept; only the permission, set-ID and sticky bits
    // come from the attribute.
    st.st_mode = (st.st_mode & S_IFMT) | static_cast<mode_t>(kept);
}

int SetShownMode(int fd, const std::string& full, mode_t shown) {
    shown &= kModeBits;
    struct stat st {};
    if (const int e = StatItem(fd, full, st)) {
        return e;
    }
    const bool dir = S_ISDIR(st.st_mode);
    if (!IsKeptMode(shown, dir)) {
        if (const int e = ChangeMode(fd, full, shown)) {
            return e;
        }
        // The attribute goes only after the mode without the sign is set; a failed removal is not
        // reported.
        if ((st.st_mode & S_ISVTX) != 0) {
            fd >= 0 ? ::fremovexattr(fd, FSD_KEPT_MODE_XATTR_NAME)
                    : ::lremovexattr(full.c_str(), FSD_KEPT_MODE_XATTR_NAME);
        }
        return 0;
    }
    const mode_t needs = OwnerNeeds(dir);
    // An item that denies its owner already (made so, or before modes were
    // kept) lets the attribute be written first.
    if ((st.st_mode & needs) != needs) {
        // Example: a backing file at 0000 becomes 0600 here, so the attribute can be written at
        // all.
        if (const int e = ChangeMode(fd, full, (st.st_mode & kModeBits) | needs)) {
            return e;
        }
    }
    char text[16];
    const int len = std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(shown));
    const int r = fd >= 0 ? ::fsetxattr(fd, FSD_KEPT_MODE_XATTR_NAME, text, len, 0)
                          : ::lsetxattr(full.c_str(), FSD_KEPT_MODE_XATTR_NAME, text, len, 0);
    if (r != 0) {
        return errno;
    }
    // Example: shown 0444 on a file gives the backing mode 0444 | 0600 | 01000 = 01644.
    return ChangeMode(fd, full, shown | needs | S_ISVTX);
}

} // namespace kestrune::fsd
