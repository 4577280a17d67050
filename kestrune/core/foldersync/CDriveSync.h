#pragma once
// The engine's drive-wide synchronisation and its folder synchronisation on
// request: the drive-wide run of the first online phone, a folder named by
// another program synchronised now, and the pending drive sync that the
// request thread runs between requests. Each folder is refreshed through the
// engine (IDriveEngine::RefreshFolder).
#include <string>

#include "platform/win/WinTypes.h"

namespace kestrune {

class IDriveEngine;

class CDriveSync {
public:
    explicit CDriveSync(IDriveEngine& engine) : engine_(engine) {}

    // The drive-wide run: the first online phone's whole tree, with a
    // dialog titled title when ProgressUsedAutoSync is set.
    void Run(const std::string& title);
    // Synchronises the folder behind a full local path of the drive (or a
    // drive path) now, with everything below it; cancelled tells whether the
    // user cancelled. A path outside every phone's folder, or one that would
    // lead out of the drive, does nothing.
    void SynchronizeFolder(const std::string& path, BOOL* cancelled);
    // Makes a drive-wide run the pending drive sync while a phone is online;
    // the newest request replaces one that has not run yet.
    void RequestDriveSync(const std::string& title);
    // RequestDriveSync with the "Synchronizing Drive" title.
    void SyncDrive();
    // RequestDriveSync before the program exits, only when the SyncOnExit
    // setting is set.
    void SyncBeforeExit();

private:
    IDriveEngine& engine_;
};

} // namespace kestrune
