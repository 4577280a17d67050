#pragma once
// The entries of one folder of a phone's mirror tree, keyed by their exact,
// case-sensitive names. The map owns its entries.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "kestrune/core/mirror/CAbstractFileObject.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

class CFileObject;
class CFileSystemMap;

class CFileObjectsMap : public CAbstractFileObject {
public:
    using Entries = std::unordered_map<std::string, std::unique_ptr<CFileObject>>;

    explicit CFileObjectsMap(CFileSystemMap* owner);
    // Destroys every entry.
    ~CFileObjectsMap() override;

    CFileObjectsMap(const CFileObjectsMap&) = delete;
    CFileObjectsMap& operator=(const CFileObjectsMap&) = delete;

    const char* GetClassName() const override { return "CFileObjectsMap"; }
    const std::string& GetName() const override { return path_; }

    // Enters object under name, makes this map its parent and gives it that
    // name. An object held under that name before is destroyed. Returns the
    // object (null for none). An object that sits in another map is taken
    // out of it first (RemoveObject).
    CFileObject* AddObject(const std::string& name, std::unique_ptr<CFileObject> object);
    // Takes the entry of name out of the map and hands it to the caller,
    // without a parent; null when there is none.
    std::unique_ptr<CFileObject> RemoveObject(const std::string& name);
    CFileObject* FindObject(const std::string& name) const;

    const Entries& GetEntries() const { return entries_; }
    const std::string& GetPath() const { return path_; }
    void SetPath(const std::string& path) { path_ = path; }
    const std::string& GetRemotePath() const { return remotePath_; }
    void SetRemotePath(const std::string& path) { remotePath_ = path; }
    CFileSystemMap* GetFileSystemMap() const { return owner_; }
    CTime GetRefreshTime() const { return refreshTime_; }
    // 0 makes the next folder query list the folder again.
    void SetRefreshTime(CTime t) { refreshTime_ = t; }
    // Tells this map apart from every other map made in the process (an
    // address may be given again once a map is gone).
    std::uint64_t GetSerial() const { return serial_; }
    // Set by a listing into this (new, empty) map that found the folder as
    // the map registered for it holds it, on both sides: that map stands,
    // listed again now, and this one is not used.
    bool IsUnchangedSinceListed() const { return unchangedSinceListed_; }
    void SetUnchangedSinceListed(bool unchanged) { unchangedSinceListed_ = unchanged; }

    // The bytes still to be copied: the sizes of the files with a transfer
    // decided.
    std::uint64_t GetPendingTransferSize() const;

    // Replace name with the first "title(i).ext" (files) or "name(i)"
    // (folders), i = 1..1000, not in the map; 0 when all are taken.
    int MakeUniqueFileName(std::string& name) const;
    int MakeUniqueFolderName(std::string& name) const;

private:
    friend class CFileObject;
    // AddObject for an object under construction, which hands itself over.
    // Nothing is taken when the entry cannot be made.
    void Adopt(const std::string& name, CFileObject* object);

    Entries entries_;
    std::string path_;
    std::string remotePath_;
    CFileSystemMap* owner_ = nullptr;
    CTime refreshTime_;
    std::uint64_t serial_;
    bool unchangedSinceListed_ = false;
};

} // namespace kestrune
