#pragma once
// The drive service's interface: what the shell extensions and the mail
// feed ask of the running kestrune. Every method answers with an HRESULT;
// texts and paths are UTF-8. Methods in their interface order.
#include <cstdint>
#include <string>

#include "platform/win/HResult.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

class IFileSystemPxyService {
public:
    virtual ~IFileSystemPxyService() = default;

    virtual HRESULT IsPhoneConnected() = 0;
    virtual HRESULT HasPhoneDrive() = 0;
    virtual HRESULT OpenConnectionManager() = 0;
    virtual HRESULT WriteLog(const std::string& text) = 0;
    virtual HRESULT StartBusyIndicator() = 0;
    virtual HRESULT StopBusyIndicator() = 0;
    virtual HRESULT ReservedA(LONG a, LONG b, LONG c) = 0;
    virtual HRESULT ReservedB(LONG a) = 0;
    virtual HRESULT IgnoreFolder(const std::string& folderPath) = 0;
    virtual HRESULT IgnoreFile(const std::string& filePath) = 0;
    virtual HRESULT ActivateFolder(const std::string& folderPath) = 0;
    virtual HRESULT ActivateFile(const std::string& filePath) = 0;
    // *cancelled := 1 when the user cancelled the sync's progress dialog;
    // left as the caller set it otherwise.
    virtual HRESULT SynchronizeFolder(const std::string& folderPath, LONG* cancelled) = 0;
    virtual HRESULT RestartMailSync() = 0;
    virtual HRESULT IsPathOnline(const std::string& path, LONG* online) = 0;
    virtual HRESULT ShowBalloonMessage(const std::string& text) = 0;
    virtual HRESULT SyncDrive() = 0;
};

} // namespace kestrune
