#pragma once
// What waits to go to the phone, as the drive says it: the records of its
// files, and the drive's items that changed or were made while nothing took
// the drive's operations to the phone.
#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace kestrune {

// What a search of a phone's folder on the drive found; paths inside the
// phone's file system ("\Phone memory\Docs\a.txt").
struct DriveChangesFound {
    // Files whose records say that their content waits to go to the phone
    // (IsUploadWaiting).
    std::vector<std::string> waiting;
    // Folders holding a change no record marks as waiting: an item without
    // a record (made on the drive while nothing took its create to the
    // phone), or a file whose record says it is in step while its time or
    // size is no longer what the record says both copies had (edited there
    // meanwhile). Each once, a folder before the folders below it.
    std::vector<std::string> changedFolders;
};

// Searches the phone's folder on the drive (posixFolder, the engine's
// view). memoryFolders: the names of its memory drives' folders (the
// phone's own folder holds nothing else that goes to the phone); changed
// folders are found below them only. Reads one record per file and folder,
// and the time and size of each file whose record says it is in step
// (no listing of the phone). Left out, as no listing sends them: items
// outside synchronisation and whatever is below a folder switched off, the
// transfer folder and temporary names of copies, names the phone cannot
// hold and files excluded by their type. Symbolic links are never
// followed. Once stop is set the search ends, with nothing.
DriveChangesFound FindDriveChanges(const std::string& posixFolder,
                                   const std::set<std::string>& memoryFolders,
                                   const std::atomic<bool>& stop);

// Whether the folder of a memory drive (posixFolder, the engine's view;
// phoneFolder its path inside the phone's file system) holds such a change
// still, by the same rules, reading it alone and up to the first change;
// false when the folder itself is outside synchronisation.
bool FolderHoldsDriveChange(const std::string& posixFolder, const std::string& phoneFolder);

} // namespace kestrune
