#pragma once
// What waits to go to the phone, as the records on the drive say it.
#include <atomic>
#include <string>
#include <vector>

namespace kestrune {

// The files below a phone's folder on the drive (posixFolder, the engine's
// view) whose records say that their content waits to go to the phone
// (IsUploadWaiting) and that are not outside synchronisation: their paths
// inside the phone's file system ("\Phone memory\Docs\a.txt"). Reads one
// record per file and per folder, nothing else; a folder switched off is not
// searched, nor the transfer folder; symbolic links are never followed.
// Once stop is set the search ends, with nothing.
std::vector<std::string> FindWaitingFiles(const std::string& posixFolder,
                                          const std::atomic<bool>& stop);

} // namespace kestrune
