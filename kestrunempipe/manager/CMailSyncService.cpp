/*
 * Runs one sync service per configured feed folder, each on its own detached thread. Startup reads
 * the mail and image folder keys and checks each folder. It then builds a Pop3Sync, ExchangeSync
 * or GImageSync and enters it into a map keyed by folder and service type before starting its
 * thread. Shutdown stops every service in the map and clears it. The map, its lock and a count of
 * live threads sit in a Shared block that each thread co-owns, so a thread can remove its own
 * service and report its end even after the manager is gone; ServiceThreadWaiter waits on that
 * count.
 */
#include "kestrunempipe/manager/CMailSyncService.h"

#include "common/feedaccount/FeedAccountKey.h"
#include "kestrunempipe/accounts/SeekTime.h"
#include "kestrunempipe/base/SyncLog.h"
#include "kestrunempipe/base/SyncMessages.h"
#include "kestrunempipe/sync/ExchangeSync.h"
#include "kestrunempipe/sync/GImageSync.h"
#include "kestrunempipe/sync/Pop3Sync.h"
#include "platform/paths/PathValidator.h"
#include "platform/thread/ThreadPriority.h"
#include "platform/win/HResult.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace kestrune::mpipe {

namespace {

constexpr unsigned kThreadStartDelayMs = 1000;
constexpr unsigned kStopPauseMs = 500;

using ServiceKey = std::pair<std::string, SyncServiceType>;

// A folder read from an account key stays on its drive: no "." or ".."
// component, no NUL, valid UTF-8.
bool IsDriveFolder(const std::string& folder) {
    return paths::ValidatePath(folder) == paths::NameError::None;
}

} // namespace

// The map of running services and its lock, co-owned by every service
// thread.
struct CMailSyncService::Shared {
    IClock* clock;
    mutable std::mutex mutex;
    std::map<ServiceKey, std::shared_ptr<ISyncService>> services;
    mutable std::condition_variable threadEnded;
    // Raised before each thread starts and lowered by ThreadEnded, which signals threadEnded on
    // each decrement.
    int liveThreads = 0;

    // Takes the service out of the map when it is still there.
    void RemoveService(const ISyncService* service) {
        // The thread does not know its map key, so the entry is found by pointer. After Shutdown
        // has cleared the map, nothing is found and nothing changes.
        std::lock_guard lock(mutex);
        for (auto it = services.begin(); it != services.end(); ++it)
            if (it->second.get() == service) {
                services.erase(it);
                return;
            }
    }

    void ThreadEnded() {
        std::lock_guard lock(mutex);
        --liveThreads;
        threadEnded.notify_all();
    }

    std::function<void()> prepareThread;

    static void ServiceThreadProc(std::shared_ptr<Shared> shared,
                                  std::shared_ptr<ISyncService> service) {
        // A configured hook replaces the idle priority entirely.
        if (shared->prepareThread)
            shared->prepareThread();
        else
            SetCurrentThreadIdlePriority();
        try {
            shared->clock->Sleep(kThreadStartDelayMs);
            service->Run();
            shared->RemoveService(service.get());
            service.reset(); // destroyed here unless the monitor still shows it
        } catch (...) {
            WriteSyncLog(msg::kMainServiceTerminated);
        }
        shared->ThreadEnded();
    }
};

CMailSyncService::CMailSyncService(MailSyncServiceConfig config)
    : config_(std::move(config)), shared_(std::make_shared<Shared>()) {
    // A missing environment and a missing clock get defaults, so later code can use both without
    // checks.
    if (!config_.environment)
        config_.environment = std::make_shared<SyncEnvironment>();
    if (!config_.environment->clock)
        config_.environment->clock = &GetSystemClock();
    shared_->clock = config_.environment->clock;
    shared_->prepareThread = config_.prepareServiceThread;
}

CMailSyncService::~CMailSyncService() {
    Shutdown();
}

HRESULT CMailSyncService::Startup() {
    bool running;
    {
        std::lock_guard lock(shared_->mutex);
        running = !shared_->services.empty();
    }
    // Shutdown also closes the log, which is why the check below can reopen it.
    if (running)
        Shutdown();
    if (!GetSyncLog().IsOpen()) {
        // logPath_ changes only when the log is opened here; with a log already open, GetLogPath
        // keeps its earlier value.
        logPath_ = config_.logPath;
        GetSyncLog().Open(logPath_);
    }
    WriteSyncLog(msg::kBaseStarting);
    StartMailServices();
    StartImageServices();
    return S_OK;
}

HRESULT CMailSyncService::Shutdown() {
    WriteSyncLog(msg::kBaseStopping);
    bool hadServices;
    {
        // Lines are logged under the map lock; the log never waits for it.
        std::lock_guard lock(shared_->mutex);
        hadServices = !shared_->services.empty();
        // Each service gets Stop and a 500 ms pause, in map order. With three services, the pauses
        // here and below add up to 3 × 500 + 500 = 2000 ms on the clock.
        for (const auto& [key, service] : shared_->services) {
            WriteSyncLog(msg::kStoppingService, service->GetFolder().c_str());
            service->Stop();
            shared_->clock->Sleep(kStopPauseMs);
        }
    }
    if (hadServices) {
        shared_->clock->Sleep(kStopPauseMs);
        std::lock_guard lock(shared_->mutex);
        // Clearing drops only the map's references; a thread still running keeps its service alive
        // through its own shared_ptr.
        shared_->services.clear();
    }
    GetSyncLog().Close();
    return S_OK;
}

std::string CMailSyncService::GetLogPath() const {
    return logPath_;
}

std::vector<CMailSyncService::ServiceEntry> CMailSyncService::GetServices() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<ServiceEntry> out;
    for (const auto& [key, service] : shared_->services)
        out.push_back({key.first, key.second, service});
    return out;
}

bool CMailSyncService::WaitForServiceThreads(std::chrono::milliseconds timeout) const {
    return ServiceThreadWaiter()(timeout);
}

std::function<bool(std::chrono::milliseconds)> CMailSyncService::ServiceThreadWaiter() const {
    // The waiter captures shared_ by value, so it can be kept after the manager ends. It returns
    // true once no thread is live, and false when the timeout passes first.
    return [shared = shared_](std::chrono::milliseconds timeout) {
        std::unique_lock lock(shared->mutex);
        return shared->threadEnded.wait_for(lock, timeout,
                                            [&] { return shared->liveThreads == 0; });
    };
}

void CMailSyncService::StartMailServices() {
    if (!config_.accounts)
        return;
    std::vector<std::string> keys;
    if (!config_.accounts->ListMailFolderKeys(keys))
        return;
    const auto& env = config_.environment;
    for (const std::string& key : keys) {
        MailFeedAccount account;
        const MailProtocol protocol = config_.accounts->ReadMailFeedSettings(key, account);
        std::optional<std::string> drive;
        if (env->readDriveLetter)
            drive = env->readDriveLetter();
        if (!drive) {
            WriteSyncLog(msg::kDriveNotMounted);
            // Without a drive letter, all remaining mail keys are skipped as well, not only this
            // one.
            return;
        }
        const std::string folder = FolderFromFeedAccountKey(key);
        // The name check comes first, and an environment without folderExists counts every folder
        // as missing. For example, drive K and folder \Mail\Inbox are checked as K:\Mail\Inbox.
        if (!IsDriveFolder(folder) || !env->folderExists ||
            !env->folderExists(*drive + ":" + folder)) {
            WriteSyncLog(msg::kFolderMissing);
            continue;
        }
        const std::uint32_t interval = SeekTimeToSeconds(account.seekTime);
        std::shared_ptr<ISyncService> service;
        if (protocol == MailProtocol::Pop3)
            service = std::make_shared<Pop3Sync>(env, folder, interval, account);
        else if (protocol == MailProtocol::Exchange)
            service = std::make_shared<ExchangeSync>(env, folder, interval, account);
        else
            continue;
        // A service whose Init fails is dropped without a thread.
        if (service->Init())
            StartService(folder, std::move(service));
    }
}

void CMailSyncService::StartImageServices() {
    if (!config_.accounts)
        return;
    std::vector<std::string> keys;
    if (!config_.accounts->ListImageFolderKeys(keys))
        return;
    for (const std::string& key : keys) {
        ImageFeedAccount account;
        config_.accounts->ReadImageFeedSettings(key, account);
        const std::string folder = FolderFromFeedAccountKey(key);
        // Image folders get only the name check: there is no drive letter or folder existence
        // test, and the Init result is not consulted.
        if (!IsDriveFolder(folder)) {
            WriteSyncLog(msg::kFolderMissing);
            continue;
        }
        auto service = std::make_shared<GImageSync>(config_.environment, folder,
                                                    SeekTimeToSeconds(account.seekTime), account);
        service->Init();
        StartService(folder, std::move(service));
    }
}

void CMailSyncService::StartService(const std::string& folder,
                                    std::shared_ptr<ISyncService> service) {
    {
        std::lock_guard lock(shared_->mutex);
        // A second service with the same folder and type replaces the map entry; the earlier
        // service's thread keeps running on its own reference.
        shared_->services[{folder, service->GetType()}] = service;
    }
    StartServiceThread(service);
}

void CMailSyncService::StartServiceThread(const std::shared_ptr<ISyncService>& service) {
    WriteSyncLog(msg::kStartingService, service->GetFolder().c_str());
    {
        std::lock_guard lock(shared_->mutex);
        // Counted before the thread exists, so a waiter cannot see zero between creation and the
        // thread's start.
        ++shared_->liveThreads;
    }
    try {
        // If creating the thread throws, the count raised above is lowered again.
        std::thread(&Shared::ServiceThreadProc, shared_, service).detach();
    } catch (...) {
        // The service stays in the map, waiting, and never runs.
        shared_->ThreadEnded();
        WriteSyncLog(msg::kServiceTerminated, service->GetFolder().c_str());
    }
}

} // namespace kestrune::mpipe
