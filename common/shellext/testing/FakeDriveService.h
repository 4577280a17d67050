#pragma once
// A drive service that records what the extensions ask of it, installed as
// the library's connection for the lifetime of the object.
#include "common/shellext/ServiceConnection.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrune::shellext::testing {

class FakeDriveService final : public IDriveService {
public:
    std::vector<std::string> calls; // "SynchronizeFolder X:\P", "RestartMailSync", ...
    // SynchronizeFolder reports a cancel for this path.
    std::string cancelAt;

    HRESULT IgnoreFolder(const std::string& p) override { return Call("IgnoreFolder " + p); }
    HRESULT IgnoreFile(const std::string& p) override { return Call("IgnoreFile " + p); }
    HRESULT ActivateFolder(const std::string& p) override { return Call("ActivateFolder " + p); }
    HRESULT ActivateFile(const std::string& p) override { return Call("ActivateFile " + p); }
    HRESULT SynchronizeFolder(const std::string& p, LONG* cancelled) override {
        if (cancelled && p == cancelAt)
            *cancelled = 1;
        return Call("SynchronizeFolder " + p);
    }
    HRESULT RestartMailSync() override { return Call("RestartMailSync"); }

private:
    HRESULT Call(std::string c) {
        calls.push_back(std::move(c));
        return S_OK;
    }
};

// Installs a fake service (or none: reachable = false) as the way the
// library connects; restores the default at the end.
class ServiceScope {
public:
    explicit ServiceScope(bool reachable = true) : service_(std::make_shared<FakeDriveService>()) {
        auto service = service_;
        SetDriveServiceFactory([service, reachable]() -> std::shared_ptr<IDriveService> {
            if (!reachable)
                return nullptr;
            return service;
        });
    }
    ~ServiceScope() { SetDriveServiceFactory(nullptr); }
    FakeDriveService& operator*() { return *service_; }
    FakeDriveService* operator->() { return service_.get(); }

private:
    std::shared_ptr<FakeDriveService> service_;
};

} // namespace kestrune::shellext::testing
