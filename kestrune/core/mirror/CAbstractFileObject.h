#pragma once
// Common part of the mirror tree's file objects and folder maps: the times of
// an item's local copy and of its device copy, in seconds since 1970.
#include <cstdint>
#include <string>

#include "common/filefind/CTime.h"
#include "kestrune/core/log/CAbstractObject.h"

namespace kestrune {

class CFileFind;

class CAbstractFileObject : public CAbstractObject {
public:
    const char* GetClassName() const override { return "CAbstractFileObject"; }
    // A file object's entry name; a folder map's folder path.
    virtual const std::string& GetName() const = 0;

    // The three local times from the current entry of a search; a time the
    // search cannot give stays 0.
    void SetTimesFromFind(const CFileFind& find);

    void SetCreationTime(CTime t) { localCreationTime_ = t; }
    void SetLastAccessTime(CTime t) { localLastAccessTime_ = t; }
    void SetLastWriteTime(CTime t) { localLastWriteTime_ = t; }
    void SetRemoteTime(CTime t) { remoteTime_ = t; }
    CTime GetCreationTime() const { return localCreationTime_; }
    CTime GetLastAccessTime() const { return localLastAccessTime_; }
    CTime GetLastWriteTime() const { return localLastWriteTime_; }

protected:
    CAbstractFileObject() = default;

    CTime localCreationTime_;
    CTime localLastAccessTime_;
    CTime localLastWriteTime_;
    CTime remoteCreationTime_;  // not set by the phone file system
    CTime remoteTime_;          // the phone's modification time
    CTime remoteLastWriteTime_; // not set by the phone file system
};

} // namespace kestrune
