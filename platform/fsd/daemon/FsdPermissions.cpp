/*
 * Decides whether a caller may act on a backing object, given its stat, and returns 0 or an errno
 * in the way of POSIX permission checks with Linux capabilities. FsdCaller loads the caller's
 * supplementary groups and effective capabilities through callbacks the first time a check needs
 * them, then keeps them. CapabilitiesOf reads the capabilities from /proc. MayAccess is the base
 * check, which MayCreateIn, MayDelete, MayRename, MayOpen and the attribute checks build on.
 * ModeAfterWrite and MayHaveLostSearch work out mode changes that follow other operations.
 */
#include "platform/fsd/daemon/FsdPermissions.h"

#include <linux/capability.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace kestrune::fsd {

namespace {

// The flag the kernel adds to the open of a program it runs.
constexpr int OPEN_FOR_EXEC = 040;

// The mask of one capability number in a 64-bit capability set.
std::uint64_t Bit(int cap) {
    return std::uint64_t{1} << cap;
}

} // namespace

FsdCaller::FsdCaller(uid_t uid, gid_t gid, std::vector<gid_t> groups, std::uint64_t caps)
    : uid_(uid), gid_(gid), groups_(std::move(groups)), caps_(caps) {}

// Nothing is loaded yet; context is handed back to each loader.
FsdCaller::FsdCaller(uid_t uid, gid_t gid, Loader groups, CapsLoader caps, void* context)
    : uid_(uid), gid_(gid), loadGroups_(groups), loadCaps_(caps), context_(context) {}

// The primary group is checked without loading the list. The list is loaded at most once, and it
// is empty when there is no loader.
bool FsdCaller::InGroup(gid_t gid) {
    if (gid == gid_) {
        return true;
    }
    if (!groups_) {
        groups_ = loadGroups_ != nullptr ? loadGroups_(context_) : std::vector<gid_t>{};
    }
    return std::find(groups_->begin(), groups_->end(), gid) != groups_->end();
}

// Loaded at most once; with no loader the caller has no capabilities.
bool FsdCaller::Capable(int cap) {
    if (!caps_) {
        caps_ = loadCaps_ != nullptr ? loadCaps_(context_) : std::uint64_t{0};
    }
    return (*caps_ & Bit(cap)) != 0;
}

// Falls back to every capability for uid 0 and to none otherwise. The fallback is used when tid is
// not positive, when the status file cannot be opened, when it has no CapEff line, or when that
// line's value cannot be parsed. The value is hex: "CapEff:\t00000000000000ff" gives 0xff, which
// sets bits 0 to 7.
std::uint64_t CapabilitiesOf(pid_t tid, uid_t uid) {
    const std::uint64_t fallback = uid == 0 ? ~std::uint64_t{0} : 0;
    if (tid <= 0) {
        return fallback; // a caller outside the daemon's view of processes
    }
    const std::string status = "/proc/" + std::to_string(tid) + "/status";
    FILE* f = std::fopen(status.c_str(), "re");
    if (f == nullptr) {
        return fallback;
    }
    std::uint64_t caps = fallback;
    const char* key = "CapEff:";
    const std::size_t length = std::strlen(key);
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, key, length) == 0) {
            char* end = nullptr;
            const unsigned long long value = std::strtoull(line + length, &end, 16);
            if (end != line + length) {
                caps = value;
            }
            break;
        }
    }
    std::fclose(f);
    return caps;
}

// Uses exactly one class of permission bits: the owner's if the uids match, else the group's, else
// the others', even when a later class would allow more. Example: mode 0640 and a caller in the
// group give 064 after the shift, whose low bits allow reading only, so a write falls through to
// the capability checks.
int MayAccess(FsdCaller& caller, const struct stat& st, int mask) {
    mask &= MAY_READ_FROM | MAY_WRITE_TO | MAY_EXECUTE;
    mode_t bits = st.st_mode;
    if (caller.Uid() == st.st_uid) {
        bits >>= 6;
    } else if (caller.InGroup(st.st_gid)) {
        bits >>= 3;
    }
    if ((mask & ~static_cast<int>(bits & 7)) == 0) {
        return 0;
    }
    // On a folder, reading and searching without writing pass with CAP_DAC_READ_SEARCH; anything
    // else needs CAP_DAC_OVERRIDE.
    if (S_ISDIR(st.st_mode)) {
        if ((mask & MAY_WRITE_TO) == 0 && caller.Capable(CAP_DAC_READ_SEARCH)) {
            return 0;
        }
        return caller.Capable(CAP_DAC_OVERRIDE) ? 0 : EACCES;
    }
    // On a file, CAP_DAC_READ_SEARCH grants a pure read only.
    if (mask == MAY_READ_FROM && caller.Capable(CAP_DAC_READ_SEARCH)) {
        return 0;
    }
    // Not even the override runs a file nobody may run.
    if ((mask & MAY_EXECUTE) == 0 || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
        if (caller.Capable(CAP_DAC_OVERRIDE)) {
            return 0;
        }
    }
    return EACCES;
}

bool OwnsOrCapable(FsdCaller& caller, const struct stat& st) {
    return caller.Uid() == st.st_uid || caller.Capable(CAP_FOWNER);
}

// Adding a name needs both write and search on the folder.
int MayCreateIn(FsdCaller& caller, const struct stat& dir) {
    return MayAccess(caller, dir, MAY_WRITE_TO | MAY_EXECUTE);
}

// The sticky rule fails with EPERM, unlike the EACCES from the access bits.
int MayDelete(FsdCaller& caller, const struct stat& dir, const struct stat& victim) {
    if (const int e = MayCreateIn(caller, dir)) {
        return e;
    }
    // In a sticky folder only the item's owner, the folder's owner or
    // who may act as any owner removes an item.
    if ((dir.st_mode & S_ISVTX) != 0 && caller.Uid() != victim.st_uid &&
        caller.Uid() != dir.st_uid && !caller.Capable(CAP_FOWNER)) {
        return EPERM;
    }
    return 0;
}

// The source is deleted from oldDir. A destination that is replaced must be deletable from newDir,
// and otherwise newDir must allow creating.
int MayRename(FsdCaller& caller, const struct stat& oldDir, const struct stat& src,
              const struct stat& newDir, const struct stat* dst, bool sameFolder) {
    if (const int e = MayDelete(caller, oldDir, src)) {
        return e;
    }
    if (const int e =
            dst != nullptr ? MayDelete(caller, newDir, *dst) : MayCreateIn(caller, newDir)) {
        return e;
    }
    // A folder that changes its parent changes its own "..".
    if (!sameFolder && S_ISDIR(src.st_mode)) {
        return MayAccess(caller, src, MAY_WRITE_TO);
    }
    return 0;
}

// Any other access mode is treated as reading. O_TRUNC adds write, even to an open that is
// read-only.
int MayOpen(FsdCaller& caller, const struct stat& st, int flags) {
    int mask = 0;
    switch (flags & O_ACCMODE) {
    case O_WRONLY:
        mask = MAY_WRITE_TO;
        break;
    case O_RDWR:
        mask = MAY_READ_FROM | MAY_WRITE_TO;
        break;
    default:
        mask = MAY_READ_FROM;
        break;
    }
    if ((flags & O_TRUNC) != 0) {
        mask |= MAY_WRITE_TO;
    }
    if ((flags & OPEN_FOR_EXEC) != 0) {
        mask |= MAY_EXECUTE;
    }
    return MayAccess(caller, st, mask);
}

int MaySetAttributes(FsdCaller& caller, const struct stat& st, const FsdAttributeChange& change,
                     mode_t* mode) {
    // Only the owner gives a file to nobody else; only the owner gives it
    // to a group of theirs.
    if (change.Uid && (caller.Uid() != st.st_uid || change.NewUid != st.st_uid) &&
        !caller.Capable(CAP_CHOWN)) {
        return EPERM;
    }
    // Without CAP_CHOWN, only the owner changes the group, and only to the current group or to one
    // of their own groups.
    if (change.Gid && !caller.Capable(CAP_CHOWN) &&
        (caller.Uid() != st.st_uid ||
         (change.NewGid != st.st_gid && !caller.InGroup(change.NewGid)))) {
        return EPERM;
    }
    if (change.Mode) {
        const mode_t kill = S_ISUID | S_ISGID;
        const mode_t now = st.st_mode & 07777;
        const mode_t asked = change.NewMode & 07777;
        // The kernel drops the set-user-ID and set-group-ID bits by itself
        // after a write, a truncation or a change of owner: only bits
        // taken away, by a caller who may change the file.
        const bool onlyDropsIds = (asked & ~kill) == (now & ~kill) && (asked & ~now) == 0;
        const bool dropAllowed = onlyDropsIds && (change.Uid || change.Gid || change.Size ||
                                                  MayAccess(caller, st, MAY_WRITE_TO) == 0);
        if (!dropAllowed && !OwnsOrCapable(caller, st)) {
            return EPERM;
        }
        *mode = change.NewMode;
        // The set-group-ID bit survives only if the caller is in the resulting group or has
        // CAP_FSETID; otherwise it is cleared silently, not refused.
        const gid_t group = change.Gid ? change.NewGid : st.st_gid;
        if ((*mode & S_ISGID) != 0 && !caller.InGroup(group) && !caller.Capable(CAP_FSETID)) {
            *mode &= ~S_ISGID;
        }
    }
    // A size change made through an open handle skips this write check.
    if (change.Size && !change.ThroughHandle) {
        if (const int e = MayAccess(caller, st, MAY_WRITE_TO)) {
            return e;
        }
    }
    // Explicit times need the owner or CAP_FOWNER. Setting them to the current time also passes
    // for anyone who may write, and otherwise fails with EACCES.
    if (change.TimesGiven && !OwnsOrCapable(caller, st)) {
        return EPERM;
    }
    if (change.TimesNow && !change.TimesGiven && !OwnsOrCapable(caller, st) &&
        MayAccess(caller, st, MAY_WRITE_TO) != 0) {
        return EACCES;
    }
    return 0;
}

// Only regular files change. Set-user-ID is always dropped, and set-group-ID is dropped when group
// execute is set or the caller is outside the group. CAP_FSETID keeps both. Example: 02755 gives
// 0755.
mode_t ModeAfterWrite(FsdCaller& caller, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) {
        return st.st_mode;
    }
    mode_t drop = st.st_mode & S_ISUID;
    if ((st.st_mode & S_ISGID) != 0 &&
        ((st.st_mode & S_IXGRP) != 0 || !caller.InGroup(st.st_gid))) {
        drop |= S_ISGID;
    }
    return drop != 0 && !caller.Capable(CAP_FSETID) ? st.st_mode & ~drop : st.st_mode;
}

// True when any execute bit was cleared or the owner or group changed. Example: 0755 to 0750 gives
// true.
bool MayHaveLostSearch(const struct stat& before, const struct stat& after) {
    const mode_t search = S_IXUSR | S_IXGRP | S_IXOTH;
    return (before.st_mode & ~after.st_mode & search) != 0 || before.st_uid != after.st_uid ||
           before.st_gid != after.st_gid;
}

// Only regular files and folders carry these attributes: others fail with EPERM for a write and
// ENODATA for a read. In a sticky folder only the owner or CAP_FOWNER writes them.
int MayUseUserAttribute(FsdCaller& caller, const struct stat& st, bool write) {
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return write ? EPERM : ENODATA;
    }
    if (write && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 && !OwnsOrCapable(caller, st)) {
        return EPERM;
    }
    return MayAccess(caller, st, write ? MAY_WRITE_TO : MAY_READ_FROM);
}

} // namespace kestrune::fsd
