/*
 * Holds the one CFileSystemService and the bus server that exports it. The server exists only
 * between a successful RegisterClassObjects and RevokeClassObjects, and Resume and Suspend answer
 * E_UNEXPECTED outside that span.
 */
#include "kestrune/app/busserver/FileSystemClassObjects.h"

#include "common/busapi/FileSystemPxyServiceAdaptor.h"
#include "platform/bus/ActivationFile.h"

namespace kestrune::busserver {

FileSystemClassObjects::FileSystemClassObjects(DriverSource driver, std::string program,
                                               bus::ExeModule* module)
    : service_(std::move(driver)), program_(std::move(program)), module_(module) {
    if (program_.empty())
        program_ = bus::CurrentProgramPath();
}

FileSystemClassObjects::~FileSystemClassObjects() {
    RevokeClassObjects();
}

HRESULT FileSystemClassObjects::RegisterClassObjects() {
    // A second registration while one is held does nothing.
    if (server_)
        return S_OK;
    bus::ServerOptions options;
    options.module = module_;
    auto server = busapi::MakeFileSystemPxyServiceServer(service_, options);
    const HRESULT hr = server->RegisterSuspended();
    if (FAILED(hr))
        return hr;
    // Stored only after a successful suspended registration, so a failed one leaves nothing to
    // revoke.
    server_ = std::move(server);
    return S_OK;
}

HRESULT FileSystemClassObjects::ResumeClassObjects() {
    return server_ ? server_->Resume() : E_UNEXPECTED;
}

HRESULT FileSystemClassObjects::SuspendClassObjects() {
    return server_ ? server_->Suspend() : E_UNEXPECTED;
}

HRESULT FileSystemClassObjects::RevokeClassObjects() {
    if (!server_)
        return S_OK;
    // Calls still running finish and answer first.
    const HRESULT hr = server_->Revoke();
    // Dropped even when the revoke fails, and the revoke's result is still returned.
    server_.reset();
    return hr;
}

HRESULT FileSystemClassObjects::RegisterServer() {
    return busapi::RegisterFileSystemPxyServiceServer(program_);
}

HRESULT FileSystemClassObjects::UnregisterServer() {
    return busapi::UnregisterFileSystemPxyServiceServer();
}

} // namespace kestrune::busserver
