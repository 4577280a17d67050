#pragma once
// Common part of the mirror tree's file objects and folder maps: the times of
// an item's local copy and of its device copy, in seconds since 1970.
#include <cstdint>
#include <string>

#include "log/CAbstractObject.h"

namespace kestrune {

using CTime = std::int64_t;

class CAbstractFileObject : public CAbstractObject {
public:
    const char* GetClassName() const override { return "CAbstractFileObject"; }
    // A file object's entry name; a folder map's folder path.
    virtual const std::string& GetName() const = 0;

    void SetCreationTime(CTime t) { localCreationTime_ = t; }
    void SetLastAccessTime(CTime t) { localLastAccessTime_ = t; }
    void SetLastWriteTime(CTime t) { localLastWriteTime_ = t; }
    void SetRemoteTime(CTime t) { remoteTime_ = t; }
    CTime GetCreationTime() const { return localCreationTime_; }
    CTime GetLastAccessTime() const { return localLastAccessTime_; }
    CTime GetLastWriteTime() const { return localLastWriteTime_; }

protected:
    CAbstractFileObject() = default;

    CTime localCreationTime_ = 0;
    CTime localLastAccessTime_ = 0;
    CTime localLastWriteTime_ = 0;
    CTime remoteCreationTime_ = 0;  // not set by the phone file system
    CTime remoteTime_ = 0;          // the phone's modification time
    CTime remoteLastWriteTime_ = 0; // not set by the phone file system
};

} // namespace kestrune
