#pragma once
// The connection of an extension library to the running drive service. The
// library keeps one connection for all its objects; each new selection of a
// property sheet or context menu drops it, so that the next call connects
// anew. Callers get their own reference, so a call that is still running
// keeps its connection even when another object drops the library's.
#include "platform/win/HResult.h"
#include "platform/win/WinTypes.h"

#include <functional>
#include <memory>
#include <string>

namespace kestrune::shellext {

// What the extensions ask of the drive service (paths are local paths).
class IDriveService {
public:
    virtual ~IDriveService() = default;
    virtual HRESULT IgnoreFolder(const std::string& path) = 0;
    virtual HRESULT IgnoreFile(const std::string& path) = 0;
    virtual HRESULT ActivateFolder(const std::string& path) = 0;
    virtual HRESULT ActivateFile(const std::string& path) = 0;
    // *cancelled becomes non-zero when the user cancelled the synchronisation.
    virtual HRESULT SynchronizeFolder(const std::string& path, LONG* cancelled) = 0;
    virtual HRESULT RestartMailSync() = 0;
};

// Makes a connection; null when the service cannot be reached.
using DriveServiceFactory = std::function<std::shared_ptr<IDriveService>()>;

// The library's connection, made when there is none yet (an existing one is
// not tested for life). Null when the service cannot be reached: the box
// "Cannot access Service Communication Layer" is shown, every time.
std::shared_ptr<IDriveService> ConnectService();

// Drops the library's connection.
void ReleaseService();

// Replaces how connections are made (the session bus by default).
void SetDriveServiceFactory(DriveServiceFactory factory);

} // namespace kestrune::shellext
