#pragma once
// The service manager of the mail feed: on Startup it reads every feed
// account of the drive's folders, creates one sync service per account and
// runs each on a thread of its own at idle priority; Shutdown stops them all.
// It also opens and closes the service log. The bus object of the mail feed
// owns one manager and forwards its calls.
//
// Running services are kept by (folder, type), so a folder with both a mail
// and an image account has both services in the map. Each service thread
// co-owns the map and its lock, so a thread that ends after the manager was
// released still takes its service out safely.
#include "kestrunempipe/accounts/IFeedAccountSource.h"
#include "kestrunempipe/sync/ISyncService.h"
#include "kestrunempipe/sync/SyncEnvironment.h"
#include "platform/win/WinTypes.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::mpipe {

struct MailSyncServiceConfig {
    // Where Startup opens "sync_root.log" (see SyncLogPath).
    std::string logPath;
    // What every service reaches outside itself; its clock also times the
    // manager's own pauses.
    std::shared_ptr<SyncEnvironment> environment;
    std::shared_ptr<IFeedAccountSource> accounts;
    // Run first on every service thread; when empty, the thread takes the
    // idle priority. (Tests on a busy machine keep normal priority, since
    // idle threads may then wait for seconds before they run at all.)
    std::function<void()> prepareServiceThread;
};

class CMailSyncService {
public:
    explicit CMailSyncService(MailSyncServiceConfig config);
    // Stops every service (Shutdown); their threads end on their own.
    ~CMailSyncService();
    CMailSyncService(const CMailSyncService&) = delete;
    CMailSyncService& operator=(const CMailSyncService&) = delete;

    // (Re)starts every service from the accounts; S_OK.
    HRESULT Startup();
    // Stops every service and closes the service log; S_OK. It does not wait
    // for the service threads.
    HRESULT Shutdown();

    // The path of the log this manager opened; empty when it opened none.
    std::string GetLogPath() const;

    struct ServiceEntry {
        std::string folder; // the drive-less folder the service was started for
        SyncServiceType type;
        std::shared_ptr<ISyncService> service;
    };
    // The running services in folder order (what the Sync Monitor lists).
    std::vector<ServiceEntry> GetServices() const;

    // Waits until every service thread this manager started has ended; false
    // when timeout passed first.
    bool WaitForServiceThreads(std::chrono::milliseconds timeout) const;
    // The same wait, usable after the manager is gone.
    std::function<bool(std::chrono::milliseconds)> ServiceThreadWaiter() const;

    // The two walks of Startup over the mail and the image accounts.
    void StartMailServices();
    void StartImageServices();

    struct Shared;

private:
    void StartService(const std::string& folder, std::shared_ptr<ISyncService> service);
    void StartServiceThread(const std::shared_ptr<ISyncService>& service);

    MailSyncServiceConfig config_;
    std::shared_ptr<Shared> shared_;
    std::string logPath_;
};

} // namespace kestrune::mpipe
