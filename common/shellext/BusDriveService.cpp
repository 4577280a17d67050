// The drive service over the session bus: kestrune's FileSystemPxyService,
// which the bus starts when kestrune does not run.
#include "common/busapi/FileSystemPxyServiceProxy.h"
#include "common/shellext/ServiceConnection.h"

#include <chrono>

namespace kestrune::shellext {

namespace {

class BusDriveService final : public IDriveService {
public:
    explicit BusDriveService(std::unique_ptr<IFileSystemPxyService> proxy)
        : proxy_(std::move(proxy)) {}

    HRESULT IgnoreFolder(const std::string& path) override { return proxy_->IgnoreFolder(path); }
    HRESULT IgnoreFile(const std::string& path) override { return proxy_->IgnoreFile(path); }
    HRESULT ActivateFolder(const std::string& path) override {
        return proxy_->ActivateFolder(path);
    }
    HRESULT ActivateFile(const std::string& path) override { return proxy_->ActivateFile(path); }
    HRESULT SynchronizeFolder(const std::string& path, LONG* cancelled) override {
        return proxy_->SynchronizeFolder(path, cancelled);
    }
    HRESULT RestartMailSync() override { return proxy_->RestartMailSync(); }

private:
    std::unique_ptr<IFileSystemPxyService> proxy_;
};

} // namespace

std::shared_ptr<IDriveService> ConnectBusDriveService() {
    bus::ClientOptions options;
    // A kestrune that cannot be started within this time is unreachable.
    options.activationTimeout = std::chrono::seconds(30);
    std::unique_ptr<IFileSystemPxyService> proxy;
    if (FAILED(busapi::CreateFileSystemPxyService(&proxy, options)) || !proxy)
        return nullptr;
    return std::make_shared<BusDriveService>(std::move(proxy));
}

} // namespace kestrune::shellext
