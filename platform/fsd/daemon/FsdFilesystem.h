#pragma once
// The FUSE file system of kestrunefsd (the low-level interface): a filter
// that serves a backing folder at the mount point and hands operations on
// registered roots up to the service before (or, for written content,
// after) doing them locally.
//
//   opendir                       -> FolderQuery (0x40), before
//   mkdir                         -> CreateOrOpen (0x50), IsDirectory, before
//   create                        -> CreateOrOpen, new file, before
//   open of an existing file      -> CreateOrOpen, OpenExisting, before
//   unlink, rmdir                 -> Delete (0x70), before
//   flush/release after a write, a truncation (also by O_TRUNC) or a
//   time set through the handle; truncate or a time set by path
//                                 -> ContentUpdate (0x80), after
//   rename                        -> RenameOrMove (0x90) "old?new", before
//   mkdir or create the service agreed to that fails in the backing folder
//                                 -> LocalCreateFailed (0x58), after; nothing
//                                    waits for its answer
//
// A waiting operation holds no thread: it is finished (local part, answer to
// the kernel) by the work queue once the broker settles it, so operations
// outside the roots are served however many wait. An interrupt (a signal to
// the caller) ends a waiting call with EINTR.
//
// A lookup that misses in a folder of a registered root has the service
// list that folder first (a FolderQuery, as at an opendir) and looks again,
// unless the service's last listing of the folder still stands
// (FsdListings): a path typed by hand resolves as if every folder on its
// way had been opened, and a name missing on the phone too costs at most
// one query of its folder per listing interval.
//
// While the service's listing of a folder stands, the daemon also answers
// alone what that listing vouches for: an opendir of the folder, and the
// open of a file in it that carries neither of the service's marks
// (FsdOfflineMarks.h, FsdHandUpOpensMark.h: a file whose open the service
// has work for). The service answers such opens without work of its own
// until then; once the listing is due, they go up again (and bring the
// refresh with them).
//
// The kernel caches entries and attributes for 10 s where the watcher
// invalidates what the engine changes in the backing folder (1 s where it
// cannot), negative lookups for 1 s, and keeps a file's pages while its
// time and size stay; opens of folders and files still reach the daemon
// every time. A file opened for reading only is closed without a flush.
//
// While no service takes an operation, the marks of FsdOfflineMarks.h
// hold: a file the service marked as not to be served without it cannot be
// opened (EIO); an item the phone knows is neither deleted nor renamed away
// (EACCES, and the service is told later: OfflineRefused, 0x78); a file
// renamed over one the phone knows takes over its record; and in a phone's
// folder no item gets a name the phone cannot hold (EINVAL), as the service
// refuses them while it serves.
//
// A name longer than the drive holds (255 bytes) is refused with
// ENAMETOOLONG by every call that takes one, before anything else, as a disk
// refuses it; names with "?" or "\" or invalid UTF-8 are refused with
// EINVAL; symbolic links, hard links and device nodes cannot be made. A size
// the backing volume did not give a file fails (EFBIG), and a time set
// outside the range the volume holds is kept at its nearer end
// (FsdTimeRange.h), as the kernel's own driver of the image does. What is
// made gets the mode the caller asked for (the kernel took the caller's umask
// off; the daemon runs with none). A mode that denies the owner is shown and
// checked as given while the backing item stays within the service's reach
// (FsdShownMode.h). Extended attributes of the "user." namespace pass
// through to the backing folder; others are not supported (EOPNOTSUPP),
// which tools such as ls remember per file system instead of asking for
// every file. The service's record is replaced through the mount only by a
// record, and never removed (FsdRecordValue.h); the daemon's marks beside it
// change there only in step with it (an item is never freed by a mark its
// record does not ask for: EPERM). An access list that says no more than the
// mode is set as the mode (cp -a then needs no chmod after it).
#include "platform/fsd/FsdTimeRange.h"
#include "platform/fsd/daemon/FsdBroker.h"
#include "platform/fsd/daemon/FsdHandles.h"
#include "platform/fsd/daemon/FsdListings.h"
#include "platform/fsd/daemon/FsdNodes.h"
#include "platform/fsd/daemon/FsdPermissions.h"
#include "platform/fsd/daemon/FsdWatcher.h"
#include "platform/fsd/daemon/FsdWorkQueue.h"

#define FUSE_USE_VERSION 314
#include <fuse3/fuse_lowlevel.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kestrune::fsd {

struct FsdDirHandle;
struct FsdDirEntry;

class FsdFilesystem {
public:
    // How long the kernel may keep negative lookups, and entries and
    // attributes the watcher cannot vouch for.
    static constexpr double CACHE_SECONDS = 1.0;
    // How long the kernel may keep an entry and its attributes where the
    // watcher tells it of every change the engine makes (FsdWatcher): a
    // program that walks a tree again (git status, a build, find) then
    // asks the daemon nothing more per file. Below the service's listing
    // interval, so that a folder whose listing is due meets the kernel's
    // caches expired too.
    static constexpr double KEPT_SECONDS = 10.0;

    // times: the range of file times the backing volume holds, when it
    // holds fewer than the system does (FsdTimeRange.h).
    FsdFilesystem(FsdBroker& broker, std::string backing, int backingFd,
                  std::optional<FsdTimeRange> times = std::nullopt);
    ~FsdFilesystem();
    FsdFilesystem(const FsdFilesystem&) = delete;
    FsdFilesystem& operator=(const FsdFilesystem&) = delete;

    // Makes the session with the daemon's options and mounts it at
    // mountPoint. False (said on the error output) when it cannot.
    bool Mount(const std::string& mountPoint);
    // Serves the mount until the session ends (threads of the daemon's
    // helpers start here: after a fork to the background). The loop's
    // result.
    int RunLoop();
    // Ends the loop (from any thread).
    void Exit();
    // After the loop: ends every waiting operation of this file system and
    // the helper threads, and closes what the kernel left open (a release
    // that never came), so that nothing touches or holds the backing folder
    // any more. The destructor does it too.
    void Quiesce();
    void Unmount();

    FsdBroker& Broker() { return broker_; }
    const std::string& Backing() const { return backing_; }
    int BackingFd() const { return backingFd_; }
    fuse_session* Session() const { return se_; }

    // --- the operations, called by the session's table ---
    void Init(fuse_conn_info* conn);
    void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name);
    void Forget(fuse_ino_t ino, std::uint64_t n);
    void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void SetAttr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, fuse_file_info* fi);
    void Access(fuse_req_t req, fuse_ino_t ino, int mask);
    void ReadLink(fuse_req_t req, fuse_ino_t ino);
    void MkDir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode);
    void Unlink(fuse_req_t req, fuse_ino_t parent, const char* name, bool dir);
    void Rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent,
                const char* newName, unsigned int flags);
    void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void OpenDeleted(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void Create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
                fuse_file_info* fi);
    void Read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi);
    void WriteBuf(fuse_req_t req, fuse_ino_t ino, fuse_bufvec* in, off_t off, fuse_file_info* fi);
    void Flush(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void Release(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void FSync(fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info* fi);
    void FAllocate(fuse_req_t req, fuse_ino_t ino, int mode, off_t offset, off_t length,
                   fuse_file_info* fi);
    void OpenDir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi,
                 bool plus);
    void ReleaseDir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void FSyncDir(fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info* fi);
    void StatFs(fuse_req_t req, fuse_ino_t ino);
    void SetXattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, size_t size,
                  int flags);
    void GetXattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size);
    void ListXattr(fuse_req_t req, fuse_ino_t ino, size_t size);
    void RemoveXattr(fuse_req_t req, fuse_ino_t ino, const char* name);

private:
    using Then = std::function<void(const HandUpResult&)>;

    // Hands op up for req and runs then (which answers req) once it is
    // settled, on whichever thread settles it. late is the local part to do
    // if the call ends before the service's successful answer. lookup: req
    // is a lookup, for which the kernel holds the folder's lock: what the
    // service wrote there is not waited for (see FsdWatcher::Sync).
    void HandUpFor(fuse_req_t req, pid_t caller, const HandUpOperation& op, Then then,
                   FsdBroker::Late late = {}, bool lookup = false);
    // Hands op up; once it may be done, local(true) does the local part for
    // the user's call and its result answers req. When the call ended before
    // the service's successful answer, local(false) does it alone. check
    // (when given) may refuse the local part first with an errno.
    void HandUpThenDo(fuse_req_t req, const HandUpOperation& op,
                      std::function<int(bool forUser)> local,
                      std::function<int(const HandUpResult&)> check = {});
    static void OnInterrupt(fuse_req_t req, void* self);
    void Interrupted(fuse_req_t req);

    // The backing path ("." for the root) of a node / a child; none when
    // the node is unknown or unlinked.
    std::optional<std::string> PathOf(fuse_ino_t ino) const;
    std::optional<std::string> PathOf(fuse_ino_t parent, const char* name) const;
    // The backing path of the entry name of parent that an operation makes
    // or finds; none, with req answered, for a name longer than the drive
    // holds (ENAMETOOLONG), one the drive does not accept (EINVAL), an
    // unknown parent (ENOENT) or the service's own folder (hidden: ENOENT to
    // what looks for it, EACCES to what would make it).
    std::optional<std::string> EntryPathFor(fuse_req_t req, fuse_ino_t parent, const char* name,
                                            int hidden = ENOENT);
    // The absolute backing path of a node.
    std::optional<std::string> FullPathOf(fuse_ino_t ino) const;
    // The attributes of the entry e of the folder (its path) listed
    // through d, as shown; false when it cannot be read.
    bool StatEntry(FsdDirHandle* d, const std::string& folder, FsdDirEntry& e) const;
    // The absolute backing path of rel ("." or "" for the root).
    std::string FullPath(const std::string& rel) const;
    // The attributes of the backing item at rel (not followed) / of the
    // backing file open as fd, with the mode the item shows through the
    // mount (FsdShownMode.h). 0 or an errno.
    int StatShown(const std::string& rel, struct stat& st) const;
    static int StatShown(int fd, struct stat& st);
    // An item just made at rel (through fd when it is not -1), read as made,
    // gets the mode the caller asked for (the caller's umask already taken
    // off by the kernel), whatever the backing file system took off (fuse2fs
    // takes 022 off every folder it makes); a mode that denies its owner is
    // kept (FsdShownMode.h). made is read again as shown.
    void GiveMadeMode(int fd, const std::string& rel, mode_t asked, struct stat& made);
    // The same for an operation on its attribute name; none, with req
    // answered, for a name outside the drive's namespace (EOPNOTSUPP), an
    // unknown node (ENOENT), or an attribute the caller may not read (or,
    // with write, change) there.
    std::optional<std::string> AttributePathFor(fuse_req_t req, fuse_ino_t ino, const char* name,
                                                bool write);
    // The node's attributes: through the handle, by path, or through a
    // handle of a file deleted while open. 0 or an errno.
    int StatNode(fuse_ino_t ino, fuse_file_info* fi, struct stat& st) const;
    // Whether the caller of req may act on the node as check says, given
    // the node's attributes (0 or an errno); req is answered with the
    // errno when not.
    using Check = std::function<int(FsdCaller& caller, const struct stat& st)>;
    bool Permits(fuse_req_t req, fuse_ino_t ino, const Check& check);
    // A lookup of name in parent that the backing folder misses: answered
    // at once while the service's listing of parent stands (FsdListings);
    // else the service is asked to list parent first, as an opendir asks,
    // and the name is looked up again.
    void LookUpMissing(fuse_req_t req, fuse_ino_t parent, const std::string& name);
    // Answers such a lookup once the query of its folder is settled.
    void LookUpAfterQuery(fuse_req_t req, fuse_ino_t parent, const std::string& name,
                          const HandUpResult& r);
    // The negative answer to a lookup, kept for a while like a positive one.
    void ReplyMissing(fuse_req_t req, fuse_ino_t parent);
    // Whether the service's listing of folder (a backing path; "." or ""
    // for the root) stands now.
    bool ListingStands(const std::string& folder) const;
    // Whether the file at rel carries a mark that sends its opens to the
    // service (one that cannot be told counts as one).
    bool OpensHandedUp(const std::string& rel) const;
    // The local part of an open of the file ino at rel / of the folder ino
    // at rel, and the answer to the kernel.
    void OpenLocally(fuse_req_t req, fuse_ino_t ino, const std::string& rel, fuse_file_info info,
                     pid_t caller);
    void OpenDirLocally(fuse_req_t req, fuse_ino_t ino, const std::string& rel,
                        fuse_file_info info);
    // What the service answered to a query of folder handed up under epoch.
    void NoteListing(const std::string& folder, std::uint64_t epoch, const HandUpResult& r);
    // Answers a lookup (or create's entry) of name in parent found as st.
    fuse_entry_param Entry(fuse_ino_t parent, const char* name, const struct stat& st);
    // The same where the caller already knows whether the watcher vouches
    // for parent's entries of st's kind (Vouches) and has it watched: a
    // listing asks that once for all its entries.
    fuse_entry_param VouchedEntry(fuse_ino_t parent, const char* name, const struct stat& st,
                                  bool vouched);
    // How long the kernel may keep the node's attributes.
    double AttributeSeconds(fuse_ino_t ino) const;
    void ReplyEntry(fuse_req_t req, const fuse_entry_param& e);
    // EIO when a file open that no service took (result) would serve a file
    // the service marked as not to be served without it (see
    // FsdOfflineMarks.h); rel is its backing path. Else 0.
    int RefusedOffline(const HandUpResult& result, const std::string& rel) const;
    // Whether the item at rel is one the phone knows (FsdOfflineMarks.h):
    // it carries the service's record without the local-only mark.
    bool KnownToPhone(const std::string& rel) const;
    // EACCES when an operation that no service took (result) would delete
    // or rename away the item at rel, which the phone knows; the service
    // hears of it (OfflineRefused). Else 0.
    int RefuseUnserved(const HandUpResult& result, const std::string& rel, bool dir);
    // EINVAL when an operation that no service took (result) would give the
    // item at rel, inside a phone's folder, a name the phone cannot hold
    // (PhoneCanHoldName, PhoneCanHoldFolderName): the item could never
    // reach the phone, and would stay on the drive alone. The service
    // refuses such names the same way while it serves. Else 0.
    int RefuseNameUnserved(const HandUpResult& result, const std::string& rel, bool dir) const;
    // The service agreed to make the entry at rel (a CreateOrOpen of a
    // folder or a new file) but the backing folder refused it: the service
    // is told, so that it takes back what it did for the entry (the item it
    // made on the phone, the record it waits to write) before a later
    // operation under that name reaches it. Nothing waits for the answer.
    void HandUpCreateFailed(const std::string& rel, bool dir, pid_t caller);
    // The set of a file's access list: one the mode can say is set as the
    // mode (FsdAccessAcl.h); others are not supported.
    void SetAccessAcl(fuse_req_t req, fuse_ino_t ino, const char* value, size_t size);
    // The ContentUpdate hand-up after the local change, then answer.
    // What the kernel does before a write through its cache, for a handle
    // that writes past it: the set-ID bits go unless the caller may keep them.
    void DropSetIdsAfterWrite(fuse_req_t req, fuse_ino_t ino, const FsdOpenFile& file);
    void HandUpContent(fuse_req_t req, fuse_ino_t ino, pid_t caller,
                       std::function<void(int)> answer);

    FsdBroker& broker_;
    const std::string backing_;
    const int backingFd_;
    const std::optional<FsdTimeRange> times_;
    FsdNodes nodes_;
    FsdListings listings_;
    FsdHandles handles_{nodes_};
    FsdWatcher watcher_;
    FsdWorkQueue work_;
    fuse_session* se_ = nullptr;
    std::mutex mountMutex_;
    bool mounted_ = false;
    // Every part of a listing carries attributes (the backing is no FUSE
    // file system; set at the session's start).
    std::atomic<bool> everyPartPlus_{false};

    struct PendingCall {
        std::uint64_t Token = 0;
        bool Interrupted = false;
    };
    std::mutex pendingMutex_;
    std::unordered_map<fuse_req_t, std::shared_ptr<PendingCall>> pending_;
};

} // namespace kestrune::fsd
