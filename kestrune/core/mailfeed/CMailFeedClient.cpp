/*
 * Each public operation takes mutex_ and calls the Locked helpers, which expect it held, so
 * RestartMailSync can chain StopLocked and StartLocked in one hold. running_ mirrors whether
 * client_ is set and is changed only in Release and CreateLocked, so IsMailSyncRunning reads it
 * without the lock.
 */
#include "kestrune/core/mailfeed/CMailFeedClient.h"

#include "common/busapi/MailSyncServiceProxy.h"
#include "kestrune/core/log/CApplicationLog.h"

#include <chrono>
#include <thread>

namespace kestrune {

namespace {

// The line goes in as a "%s" argument, so a percent sign in it is never read as a directive.
void Log(const char* line) {
    CApplicationLog::Instance().Write("%s", line);
}

} // namespace

HRESULT CreateBusMailSyncService(std::unique_ptr<IMailSyncService>* out) {
    bus::ClientOptions options;
    // Starting kestrunempipe and its Startup and Shutdown (which pause for
    // each running service) are given ample but bounded time.
    options.activationTimeout = std::chrono::seconds(60);
    options.callTimeout = std::chrono::seconds(120);
    return busapi::CreateMailSyncService(out, options);
}

CMailFeedClient::CMailFeedClient(MailSyncServiceFactory factory, std::function<void(DWORD)> sleep)
    : factory_(factory ? std::move(factory) : MailSyncServiceFactory(CreateBusMailSyncService)),
      sleep_(sleep ? std::move(sleep)
                   : [](DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {
}

CMailFeedClient::~CMailFeedClient() {
    std::lock_guard lock(mutex_);
    Release();
}

void CMailFeedClient::Release() {
    client_.reset();
    running_ = false;
}

HRESULT CMailFeedClient::CreateLocked() {
    if (client_)
        return S_OK;
    std::unique_ptr<IMailSyncService> made;
    HRESULT hr = E_FAIL;
    // A throwing factory counts as a failing one, so no exception leaves with mutex_ held. A
    // success without an object also gives E_FAIL.
    try {
        hr = factory_(&made);
    } catch (...) {
        hr = E_FAIL;
    }
    if (FAILED(hr) || !made)
        return E_FAIL;
    client_ = std::move(made);
    running_ = true;
    return hr;
}

HRESULT CMailFeedClient::CreateMailSyncService() {
    std::lock_guard lock(mutex_);
    return CreateLocked();
}

BOOL CMailFeedClient::StartLocked() {
    if (client_) {
        // A restart: a fresh reference, started; nothing logged.
        Release();
        if (SUCCEEDED(CreateLocked()))
            client_->Startup();
        return FALSE;
    }
    // When creation works but Startup fails, the reference stays and running_ is true, so the next
    // start is handled as a restart.
    if (FAILED(CreateLocked()) || FAILED(client_->Startup()))
        return FALSE;
    Log("SYSTEM: Starting synchronization monitor");
    return TRUE;
}

BOOL CMailFeedClient::StopLocked() {
    if (!client_)
        return TRUE;
    client_->Shutdown();
    Release();
    Log("SYSTEM: Stopping mail synchronization process");
    return TRUE;
}

BOOL CMailFeedClient::StartMailSync() {
    std::lock_guard lock(mutex_);
    return StartLocked();
}

BOOL CMailFeedClient::StopMailSync() {
    std::lock_guard lock(mutex_);
    return StopLocked();
}

BOOL CMailFeedClient::LaunchMailSyncMonitor() {
    std::lock_guard lock(mutex_);
    if (client_) {
        client_->LaunchMonitor();
        return FALSE;
    }
    if (FAILED(CreateLocked()) || FAILED(client_->LaunchMonitor()))
        return FALSE;
    Log("SYSTEM: Started synchronization monitor");
    return TRUE;
}

BOOL CMailFeedClient::IsMailSyncRunning() const {
    return running_.load() ? TRUE : FALSE;
}

void CMailFeedClient::RestartMailSync() {
    std::lock_guard lock(mutex_);
    StopLocked();
    // The pause runs with mutex_ held, so any other start or stop waits through it.
    sleep_(kRestartPauseMs);
    StartLocked();
}

} // namespace kestrune
