/*
 * Implements the drive service on the client side by forwarding each interface method, by name, to
 * the bus. CreateFileSystemPxyService connects a BusClient to the drive service's bus name, path
 * and interface, and hands it to a new proxy that owns it. Most methods use CallSimple, which
 * yields only the HRESULT. SynchronizeFolder, RestartMailSync and IsPathOnline use Call with a
 * timeout and a tuple that receives reply values. Out parameters are written only when the call
 * succeeds.
 */
#include "common/busapi/FileSystemPxyServiceProxy.h"

#include "common/busapi/BusNames.h"

namespace kestrune::busapi {

using std::chrono::milliseconds;

HRESULT CreateFileSystemPxyService(std::unique_ptr<IFileSystemPxyService>* out,
                                   bus::ClientOptions options) {
    // A null out is refused before any connection is tried.
    if (!out)
        return E_POINTER;
    // Cleared first, so every failure leaves *out empty.
    out->reset();
    std::unique_ptr<bus::BusClient> client;
    const HRESULT hr =
        bus::BusClient::Create(kFileSystemPxyServiceBusName, kFileSystemPxyServiceObjectPath,
                               kFileSystemPxyServiceInterface, &client, options);
    // A failed connection returns the transport's HRESULT with *out still empty.
    if (FAILED(hr))
        return hr;
    *out = std::make_unique<FileSystemPxyServiceProxy>(std::move(client));
    return S_OK;
}

FileSystemPxyServiceProxy::FileSystemPxyServiceProxy(std::unique_ptr<bus::BusClient> client)
    : client_(std::move(client)) {}

HRESULT FileSystemPxyServiceProxy::IsPhoneConnected() {
    return client_->CallSimple("IsPhoneConnected");
}

HRESULT FileSystemPxyServiceProxy::HasPhoneDrive() {
    return client_->CallSimple("HasPhoneDrive");
}

HRESULT FileSystemPxyServiceProxy::OpenConnectionManager() {
    return client_->CallSimple("OpenConnectionManager");
}

HRESULT FileSystemPxyServiceProxy::WriteLog(const std::string& text) {
    return client_->CallSimple("WriteLog", text);
}

HRESULT FileSystemPxyServiceProxy::StartBusyIndicator() {
    return client_->CallSimple("StartBusyIndicator");
}

HRESULT FileSystemPxyServiceProxy::StopBusyIndicator() {
    return client_->CallSimple("StopBusyIndicator");
}

// The order a, b, c must match the server, which reads three int32s as "iii".
HRESULT FileSystemPxyServiceProxy::ReservedA(LONG a, LONG b, LONG c) {
    return client_->CallSimple("ReservedA", a, b, c);
}

HRESULT FileSystemPxyServiceProxy::ReservedB(LONG a) {
    return client_->CallSimple("ReservedB", a);
}

HRESULT FileSystemPxyServiceProxy::IgnoreFolder(const std::string& folderPath) {
    return client_->CallSimple("IgnoreFolder", folderPath);
}

HRESULT FileSystemPxyServiceProxy::IgnoreFile(const std::string& filePath) {
    return client_->CallSimple("IgnoreFile", filePath);
}

HRESULT FileSystemPxyServiceProxy::ActivateFolder(const std::string& folderPath) {
    return client_->CallSimple("ActivateFolder", folderPath);
}

HRESULT FileSystemPxyServiceProxy::ActivateFile(const std::string& filePath) {
    return client_->CallSimple("ActivateFile", filePath);
}

// Sends the path and the caller's current *cancelled (0 when the pointer is null), with a one-day
// timeout because the server answers only after the whole sync. The reply's int lands in value and
// is copied back only on success to a non-null pointer.
HRESULT FileSystemPxyServiceProxy::SynchronizeFolder(const std::string& folderPath,
                                                     LONG* cancelled) {
    LONG value = cancelled ? *cancelled : 0;
    const HRESULT hr = client_->Call("SynchronizeFolder", kSynchronizeFolderTimeout,
                                     std::tie(value), folderPath, cancelled ? *cancelled : 0);
    if (SUCCEEDED(hr) && cancelled)
        *cancelled = value;
    return hr;
}

HRESULT FileSystemPxyServiceProxy::RestartMailSync() {
    // An empty tuple means the reply holds only the HRESULT. The longer timeout leaves room for
    // the bus to start the mail feed.
    return client_->Call("RestartMailSync", kRestartMailSyncTimeout, std::tuple<>());
}

HRESULT FileSystemPxyServiceProxy::IsPathOnline(const std::string& path, LONG* online) {
    LONG value = 0;
    // On failure, or when online is null, the caller's variable is left as it was.
    const HRESULT hr = client_->Call("IsPathOnline", milliseconds(0), std::tie(value), path);
    if (online && SUCCEEDED(hr))
        *online = value;
    return hr;
}

HRESULT FileSystemPxyServiceProxy::ShowBalloonMessage(const std::string& text) {
    return client_->CallSimple("ShowBalloonMessage", text);
}

HRESULT FileSystemPxyServiceProxy::SyncDrive() {
    return client_->CallSimple("SyncDrive");
}

} // namespace kestrune::busapi
