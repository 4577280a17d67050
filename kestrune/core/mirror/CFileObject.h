#pragma once
// One file or folder of a phone's mirror tree. It lives in the folder map of
// its folder, which owns it: an object made with a parent map is handed to
// that map by its constructor (make it with new and keep no other owner).
//
// The tree has no lock of its own: every use of a tree and its objects is
// serialised by the engine lock (CEngineState), and an object must not be used
// after its folder map was replaced by a new listing.
#include <memory>
#include <string>

#include "common/syncrecord/SyncRecord.h"
#include "kestrune/core/mirror/CAbstractFileObject.h"
#include "kestrune/core/mirror/ObjectKind.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

class CFileObjectsMap;
class CFileSystemMap;

class CFileObject : public CAbstractFileObject {
public:
    // Enters the new object into parent (when given) under name; the parent
    // then owns it.
    CFileObject(const std::string& name, ObjectKind kind, CFileObjectsMap* parent);
    CFileObject(const std::string& name, ObjectKind kind, CFileObjectsMap* parent,
                std::uint64_t size);
    ~CFileObject() override = default;

    CFileObject(const CFileObject&) = delete;
    CFileObject& operator=(const CFileObject&) = delete;

    const char* GetClassName() const override { return "CFileObject"; }
    const std::string& GetName() const override { return name_; }

    void SetName(const std::string& name) { name_ = name; }
    void SetMobileDrive(const std::string& drive) { mobileDrive_ = drive; }
    const std::string& GetMobileDrive() const { return mobileDrive_; }
    BOOL IsFolder() const { return kind_ == ObjectKind::Folder ? TRUE : FALSE; }
    std::uint64_t GetSize() const { return size_; }
    void SetSize(std::uint64_t size) { size_ = size; }
    CFileObjectsMap* GetParent() const { return parent_; }
    void SetParent(CFileObjectsMap* parent) { parent_ = parent; }
    BOOL IsDeleteRequested() const { return deleteRequested_; }
    void SetDeleteRequested(BOOL requested) { deleteRequested_ = requested; }
    SyncRecord* GetSyncRecord() const { return syncRecord_.get(); }
    void SetSyncRecord(std::unique_ptr<SyncRecord> record) { syncRecord_ = std::move(record); }
    SyncTarget GetSyncAction() const { return syncAction_; }
    void SetSyncAction(SyncTarget action) { syncAction_ = action; }
    BOOL IsFailed() const { return failed_; }
    void SetFailed(BOOL failed) { failed_ = failed; }
    CTime GetLastUpdateTime() const { return lastUpdateTime_; }
    void SetLastUpdateTime(CTime t) { lastUpdateTime_ = t; }
    CTime GetRemoteTime() const { return remoteTime_; }

    // The tree this object belongs to, through its parent map; null without.
    CFileSystemMap* GetFileSystemMap() const;

    // Path inside the device's file system ("\" for the root object; empty
    // without a parent).
    std::string GetPath() const;
    // The same, built from the parent's remote path.
    std::string GetRemotePath() const;
    // "\", the device's display name and GetPath: the path as the file-system
    // driver names the item. Empty when the tree has no file system.
    std::string GetDrivePath() const;
    // The drive root of the driver link and GetDrivePath: the full local path
    // of the item's copy (X:\My Phone\C:\a.txt). Empty without a driver
    // link or file system.
    std::string GetLocalPath() const;
    // Whether the local copy exists.
    BOOL LocalExists() const;
    // The local copy's last-write time; 0 when there is no local copy.
    CTime GetLocalLastWriteTime() const;

    // The object of the folder that holds this entry, looked up in the tree
    // each time (a cached pointer would dangle once that folder's own folder
    // is listed again). Null without a parent or tree.
    CFileObject* GetParentFolderObject() const;

private:
    std::string name_;
    std::string mobileDrive_;
    ObjectKind kind_ = ObjectKind::File;
    std::uint64_t size_ = 0;
    CFileObjectsMap* parent_ = nullptr;
    BOOL deleteRequested_ = FALSE;
    std::unique_ptr<SyncRecord> syncRecord_;
    SyncTarget syncAction_ = SyncTarget::None;
    BOOL failed_ = FALSE;
    CTime lastUpdateTime_;
};

} // namespace kestrune
