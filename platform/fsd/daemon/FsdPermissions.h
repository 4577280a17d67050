#pragma once
// Who may do what on the mount. The kernel hands every operation over
// unchecked, and most of them go up to the service before anything is done
// on the backing folder: an operation the caller may not do must be refused
// here, before the phone hears of it. The checks are the local file
// system's: the caller's file-system ids and groups against the mode of the
// item and of its folder, with the capabilities that override them.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrune::fsd {

// What the kernel asks for (the values of R_OK, W_OK and X_OK).
inline constexpr int MAY_EXECUTE = 1;
inline constexpr int MAY_WRITE_TO = 2;
inline constexpr int MAY_READ_FROM = 4;

// The caller of one operation. Its groups and capabilities are read only
// when a check needs them (most callers own what they touch).
class FsdCaller {
public:
    using Loader = std::vector<gid_t> (*)(void* context);
    using CapsLoader = std::uint64_t (*)(void* context);

    // A caller known whole (tests, and callers whose groups were read).
    FsdCaller(uid_t uid, gid_t gid, std::vector<gid_t> groups, std::uint64_t caps);
    // A caller whose groups and capabilities load on first use.
    FsdCaller(uid_t uid, gid_t gid, Loader groups, CapsLoader caps, void* context);

    uid_t Uid() const { return uid_; }
    gid_t Gid() const { return gid_; }
    bool InGroup(gid_t gid);
    // cap is a capability number (CAP_DAC_OVERRIDE, ...).
    bool Capable(int cap);

private:
    uid_t uid_;
    gid_t gid_;
    std::optional<std::vector<gid_t>> groups_;
    std::optional<std::uint64_t> caps_;
    Loader loadGroups_ = nullptr;
    CapsLoader loadCaps_ = nullptr;
    void* context_ = nullptr;
};

// The effective capabilities of the thread tid (its /proc status); uid 0's
// full set when they cannot be read, none for anyone else.
std::uint64_t CapabilitiesOf(pid_t tid, uid_t uid);

// 0 or EACCES: mask (MAY_*) on the item st.
int MayAccess(FsdCaller& caller, const struct stat& st, int mask);
// Whether the caller owns st or may act as its owner.
bool OwnsOrCapable(FsdCaller& caller, const struct stat& st);
// A new name in the folder dir.
int MayCreateIn(FsdCaller& caller, const struct stat& dir);
// Removing (or moving away) victim from the folder dir: EACCES, or EPERM
// where the folder's sticky bit keeps it.
int MayDelete(FsdCaller& caller, const struct stat& dir, const struct stat& victim);
// Moving src from oldDir to newDir, over dst when it exists.
int MayRename(FsdCaller& caller, const struct stat& oldDir, const struct stat& src,
              const struct stat& newDir, const struct stat* dst, bool sameFolder);
// Opening st with the open flags (a folder: for listing).
int MayOpen(FsdCaller& caller, const struct stat& st, int flags);

// What a change of attributes asks (the kernel's FUSE_SET_ATTR_* bits).
struct FsdAttributeChange {
    bool Mode = false;
    mode_t NewMode = 0;
    bool Uid = false;
    uid_t NewUid = 0;
    bool Gid = false;
    gid_t NewGid = 0;
    bool Size = false;
    bool ThroughHandle = false; // on an open handle (ftruncate)
    bool TimesGiven = false;    // an atime or mtime of the caller's choosing
    bool TimesNow = false;      // set to now only (touch)
};
// 0, EPERM or EACCES; *mode is the mode to set (without the set-group-ID
// bit where the caller may not give it).
int MaySetAttributes(FsdCaller& caller, const struct stat& st, const FsdAttributeChange& change,
                     mode_t* mode);
// The mode of the file st after the caller wrote to it: without the
// set-user-ID bit, and without the set-group-ID bit where it marks a program
// or the caller is not of the file's group, unless the caller may keep them.
mode_t ModeAfterWrite(FsdCaller& caller, const struct stat& st);

// Whether a folder that was before and is after may no longer be searched
// by someone who could: the kernel's entries below it must be looked up
// again, so that paths through it are checked anew.
bool MayHaveLostSearch(const struct stat& before, const struct stat& after);

// Reading (write false) or writing an extended attribute of the user's
// namespace on st.
int MayUseUserAttribute(FsdCaller& caller, const struct stat& st, bool write);

} // namespace kestrune::fsd
