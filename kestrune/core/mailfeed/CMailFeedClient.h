#pragma once
// The driver link's client of the mail feed: the one reference kestrune
// holds on kestrunempipe's MailSyncService, and the operations that create
// it, start and stop the feed through it and ask it for the Sync Monitor.
// Creating the reference has the session bus start kestrunempipe when it
// does not run; releasing it lets kestrunempipe end by its idle rule.
//
// One lock covers creating, starting, stopping, restarting and the monitor
// request, so no thread calls through a reference another thread has just
// released, and two restarts never interleave. Every call across the bus has
// a time-out, so the lock is never held without bound.
#include "common/busapi/IMailSyncService.h"
#include "platform/win/HResult.h"
#include "platform/win/WinTypes.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace kestrune {

// Makes a new reference to the mail feed (S_OK and *out set, or a failure
// and *out empty).
using MailSyncServiceFactory = std::function<HRESULT(std::unique_ptr<IMailSyncService>* out)>;

class CMailFeedClient {
public:
    // The pause of a restart between the stop and the new start.
    static constexpr DWORD kRestartPauseMs = 250;

    // Empty factory: the mail feed on the session bus. Empty sleep: a real
    // pause.
    explicit CMailFeedClient(MailSyncServiceFactory factory = {},
                             std::function<void(DWORD ms)> sleep = {});
    // Releases a reference still held, without Shutdown: the program's stop
    // has already stopped the feed.
    ~CMailFeedClient();
    CMailFeedClient(const CMailFeedClient&) = delete;
    CMailFeedClient& operator=(const CMailFeedClient&) = delete;

    // Creates the reference when there is none (S_OK with nothing made when
    // there is one). E_FAIL, reference empty, when it cannot be made.
    HRESULT CreateMailSyncService();
    // First start: creates the reference, calls Startup, logs "SYSTEM:
    // Starting synchronization monitor" and returns TRUE when both worked
    // (a reference made stays even when Startup failed). With a reference
    // already (a restart): releases it, creates a new one, calls Startup on
    // it and returns FALSE, logging nothing.
    BOOL StartMailSync();
    // Shutdown, release, "SYSTEM: Stopping mail synchronization process";
    // TRUE. Without a reference: TRUE, nothing logged.
    BOOL StopMailSync();
    // With a reference: LaunchMonitor, FALSE. Without: creates one and calls
    // LaunchMonitor; TRUE with "SYSTEM: Started synchronization monitor"
    // when both worked.
    BOOL LaunchMailSyncMonitor();
    // TRUE while a reference is held. Never waits for the lock.
    BOOL IsMailSyncRunning() const;
    // StopMailSync, the pause, StartMailSync, all under one hold of the lock.
    void RestartMailSync();

private:
    HRESULT CreateLocked();
    BOOL StartLocked();
    BOOL StopLocked();
    void Release();

    MailSyncServiceFactory factory_;
    std::function<void(DWORD)> sleep_;
    std::mutex mutex_;
    std::unique_ptr<IMailSyncService> client_; // under mutex_
    std::atomic<bool> running_{false};         // client_ is set
};

// The mail feed on the session bus: kestrunempipe's MailSyncService,
// started by the bus when needed, with bounded waits.
HRESULT CreateBusMailSyncService(std::unique_ptr<IMailSyncService>* out);

} // namespace kestrune
