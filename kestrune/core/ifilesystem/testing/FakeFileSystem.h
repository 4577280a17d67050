#pragma once
// A device file system for tests: every operation is recorded (with the
// object's tree path at the time of the call), results are scripted per
// operation, an operation can be made to throw, and folder listings can be
// scripted per folder path. Safe to call from several threads.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kestrune/core/ifilesystem/IFileSystem.h"

namespace kestrune::testing {

class FakeFileSystem : public IFileSystem {
public:
    struct Call {
        std::string op;   // operation name, e.g. "DoRenameFile"
        std::string path; // the object's tree path, or the path argument
        std::string arg;  // the second argument (name, new path, local path)
        CFileObject* object = nullptr;
        BOOL isFolder = FALSE; // the object's kind at the call
    };
    struct Entry {
        std::string name;
        bool isFolder = false;
    };

    explicit FakeFileSystem(std::string name = "P", CFileSystemMap* map = nullptr);

    // Scripting.
    void SetResult(const std::string& op, NTSTATUS status);
    void SetThrows(const std::string& op, bool throws = true);
    void SetUpToDate(bool upToDate) { upToDate_ = upToDate; }
    // What ListingStandsFor answers (not recorded as a call).
    void SetListingStands(std::int64_t seconds) { listingStands_ = seconds; }
    void SetListing(const std::string& folderPath, std::vector<Entry> entries);
    void SetFileSystemMap(CFileSystemMap* map) { map_ = map; }
    void SetConnected(bool connected) { connected_ = connected; }

    // Inspection.
    std::vector<Call> Calls() const;
    std::vector<Call> Calls(const std::string& op) const;
    int Count(const std::string& op) const;
    void ClearCalls();

    BOOL CollectRemoteDirectory(CFileObject* folderFileObject, const std::string& folderPath,
                                CFileObjectsMap* fileObjectsMap, BOOL create) override;
    BOOL CollectRemoteFile(const std::string& path, CFileObject* fileObject) override;
    NTSTATUS DoCreateFile(CFileObject* folderFileObject, const std::string& fileName) override;
    NTSTATUS DoOpenFile(CFileObject* fo, const std::string& fileName) override;
    NTSTATUS DoCreateDirectory(CFileObject* fo) override;
    NTSTATUS DoDeleteFile(CFileObject* fo) override;
    NTSTATUS UndoCreate(CFileObject* fo) override;
    NTSTATUS DoUpdateFile(const std::string& localFileObject, CFileObject* fo) override;
    NTSTATUS DoRestoreFile(const std::string& localPath, CFileObject* fileObject) override;
    NTSTATUS DoRenameFile(CFileObject* fo, const std::string& newFileObjectName) override;
    NTSTATUS IsDirectoryUpToDate(CFileSystemMap* map, const std::string& folderPath,
                                 BOOL* upToDate) override;
    std::int64_t ListingStandsFor(CFileSystemMap*, const std::string&) override {
        return listingStands_;
    }
    int GetConnectionState() override;
    BOOL IsOffline() override;
    void SetOffline(BOOL offline) override;
    BOOL IsConnected() override;
    void NotifyDisconnected() override;
    const char* GetTypeName() override { return "FakeFileSystem"; }
    std::string* GetName() override { return &name_; }
    NTSTATUS CopyContentFromRemote(CFileObject* fo, const std::string& localFolder,
                                   CProgressDialog* progress) override;
    NTSTATUS CopyContentToRemote(CFileObject* fileObject, const std::string& localPath,
                                 CProgressDialog* progress) override;
    BOOL GetRemoteFileInfo(CFileObject* fileObject, CTime* remoteTime, DWORD* remoteSize) override;
    CFileSystemMap* GetFileSystemMap() override { return map_; }
    BOOL IsMobileDevice() override { return TRUE; }
    void RefreshLock() override;

private:
    NTSTATUS Record(const std::string& op, CFileObject* object, const std::string& path,
                    const std::string& arg);

    mutable std::mutex mutex_;
    std::string name_;
    std::atomic<CFileSystemMap*> map_{nullptr};
    std::atomic<bool> offline_{false};
    std::atomic<bool> connected_{true};
    std::atomic<bool> upToDate_{true};
    std::atomic<std::int64_t> listingStands_{0};
    std::map<std::string, NTSTATUS> results_;
    std::map<std::string, bool> throws_;
    std::map<std::string, std::vector<Entry>> listings_;
    std::vector<Call> calls_;
};

} // namespace kestrune::testing
