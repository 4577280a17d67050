#pragma once
// Client side of the drive service: an IFileSystemPxyService whose methods
// are calls to kestrune over the session bus. A method that does not reach
// kestrune answers with the transport's HRESULT and leaves out values as
// the caller set them.
#include <chrono>
#include <memory>

#include "common/busapi/IFileSystemPxyService.h"
#include "platform/bus/BusClient.h"

namespace kestrune::busapi {

// SynchronizeFolder runs a whole folder sync before it answers.
inline constexpr std::chrono::milliseconds kSynchronizeFolderTimeout{24LL * 3600 * 1000};
// RestartMailSync may have the bus start the mail feed.
inline constexpr std::chrono::milliseconds kRestartMailSyncTimeout{180000};

// Connects to the drive service, having the bus start kestrune when it is
// not running and options allow it, and holds one reference to it.
HRESULT CreateFileSystemPxyService(std::unique_ptr<IFileSystemPxyService>* out,
                                   bus::ClientOptions options = {});

class FileSystemPxyServiceProxy : public IFileSystemPxyService {
public:
    explicit FileSystemPxyServiceProxy(std::unique_ptr<bus::BusClient> client);

    HRESULT IsPhoneConnected() override;
    HRESULT HasPhoneDrive() override;
    HRESULT OpenConnectionManager() override;
    HRESULT WriteLog(const std::string& text) override;
    HRESULT StartBusyIndicator() override;
    HRESULT StopBusyIndicator() override;
    HRESULT ReservedA(LONG a, LONG b, LONG c) override;
    HRESULT ReservedB(LONG a) override;
    HRESULT IgnoreFolder(const std::string& folderPath) override;
    HRESULT IgnoreFile(const std::string& filePath) override;
    HRESULT ActivateFolder(const std::string& folderPath) override;
    HRESULT ActivateFile(const std::string& filePath) override;
    HRESULT SynchronizeFolder(const std::string& folderPath, LONG* cancelled) override;
    HRESULT RestartMailSync() override;
    HRESULT IsPathOnline(const std::string& path, LONG* online) override;
    HRESULT ShowBalloonMessage(const std::string& text) override;
    HRESULT SyncDrive() override;

private:
    std::unique_ptr<bus::BusClient> client_;
};

} // namespace kestrune::busapi
