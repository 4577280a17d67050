#pragma once
// Setting the times of a local copy on the drive.
#include <cstdint>
#include <string>

#include "platform/win/WinTypes.h"

namespace kestrune {

// Sets the last-write and last-access times of the file at the local path
// (Windows form, engine view) to time, in seconds since 1970 UTC, exactly;
// the creation time is left alone. A time the volume does not keep (past
// 2038-01-19 03:14:07 or before 1901-12-13 20:45:52 UTC on the drive image)
// is kept at the nearer end of the image's range, as the kernel keeps it.
// FALSE when the file cannot be opened for writing (a folder, a read-only
// file, a missing one) or the times cannot be set.
BOOL SetLocalFileTime(const std::string& path, std::int64_t time);

// The local copy's time after a copy: a file whose last-write time lies in
// that second already keeps it as it is (a finer time a program set, or the
// time the copy carried), any other gets time as SetLocalFileTime sets it.
// TRUE when the file has the time afterwards (not where the volume kept
// another).
BOOL FollowLocalFileTime(const std::string& path, std::int64_t time);

// The same after a copy that arrived, for the record that follows it: where
// the local copy's time cannot be set (a read-only file), it keeps its own.
// The local copy's last-write time afterwards, in whole seconds; 0 when it
// cannot be read (the file is gone).
std::int64_t SettleLocalFileTime(const std::string& path, std::int64_t time);

// The local copy's last-write time in whole seconds; 0 when it cannot be
// read.
std::int64_t GetLocalFileTime(const std::string& path);

class CFileObject;

// SetLocalFileTime on the object's local copy.
BOOL SetFileObjectTime(const CFileObject* object, std::int64_t time);

} // namespace kestrune
