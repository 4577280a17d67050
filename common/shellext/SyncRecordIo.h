#pragma once
// The shell side's access to an item's sync record, by the item's local path
// (X:\Phone\C:\a.jpg, mapped in the process's view of the drive). An item is
// opened as a folder or as a file by what the caller says it is; a mismatch
// fails, and the item then counts as having no record. A record of all zeros
// counts as no record.
#include "common/syncrecord/SyncRecord.h"

#include <string>

namespace kestrune::shellext {

// True when a record other than the zero record was read; record is all
// zeros otherwise.
bool LoadSyncRecord(const std::string& path, SyncRecord& record, bool isFolder);

// Writes the whole record back; true when it was stored. The item's times are
// left alone: a write-time of "now" would make the local copy look newer than
// the phone's and send it over a phone copy changed meanwhile.
bool StoreSyncRecord(const std::string& path, const SyncRecord& record, bool isFolder);

// Whether the local path names a folder (symbolic links followed).
bool PathIsDirectory(const std::string& path);

// Whether the local path names an existing item.
bool PathExists(const std::string& path);

} // namespace kestrune::shellext
