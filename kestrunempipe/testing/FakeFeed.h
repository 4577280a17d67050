/*
 * Fake collaborators for the sync services: FakeFeed owns a FakeClock, a store, a component and a
 * key record, and Environment() wraps them as SyncEnvironment callbacks that capture this, so the
 * FakeFeed must outlive every service using that environment. A session counts a logon for each
 * Logon call and a logoff when it is destroyed. Each export or component call appends a record
 * under the matching mutex, then runs the test's hook without the lock, so a hook may move the
 * clock or stop the service. Tests steer outcomes through plain flags: failed logon, throws,
 * unwritten results, missing folders, deleted keys or no drive letter.
 */
#pragma once
// Fakes of the pieces a sync service reaches: the mail-store session, the
// feed component, the registry write-back, the drive letter and the folder
// test, bundled into one environment on a fake clock.
#include "kestrunempipe/sync/SyncEnvironment.h"
#include "kestrunempipe/testing/FakeClock.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::mpipe::testing {

// The fakes may be called from service threads: they change their records
// under mutex, and tests read them under it or after the threads ended.
struct FakeStore {
    std::mutex mutex;
    int logons = 0;
    int logoffs = 0;
    bool logonOk = true;
    bool writeBack = true; // what ExportMessages answers: the pass was complete
    // Returned alongside writeBack as the second part of every export result.
    std::optional<std::int64_t> oldestFailed;
    bool throwOnExport = false;
    std::vector<ExchangeExportJob> jobs;
    // Runs once per export, after the job has been recorded.
    std::function<void(const ExchangeExportJob&)> onExport;
};

class FakeSession : public IExchangeSession {
public:
    explicit FakeSession(FakeStore& store) : store_(store) {}
    // Destruction stands for logoff, so logoffs counts the sessions the service has released.
    ~FakeSession() override {
        std::lock_guard lock(store_.mutex);
        ++store_.logoffs;
    }
    bool Logon() override {
        std::lock_guard lock(store_.mutex);
        ++store_.logons;
        return store_.logonOk;
    }
    ExchangeExportResult ExportMessages(const ExchangeExportJob& job) override {
        std::function<void(const ExchangeExportJob&)> hook;
        {
            std::lock_guard lock(store_.mutex);
            store_.jobs.push_back(job);
            // The hook is copied under the lock and run outside it, so it can set the clock or
            // stop the service without holding the store mutex.
            hook = store_.onExport;
        }
        if (hook)
            hook(job);
        // The throw comes after the job is recorded and the hook has run, so a failing export
        // still appears in jobs.
        if (store_.throwOnExport)
            throw std::runtime_error("store broke");
        std::lock_guard lock(store_.mutex);
        return {store_.writeBack, store_.oldestFailed};
    }

private:
    FakeStore& store_;
};

struct Pop3Call {
    std::string server;
    LONG port, r1;
    std::string account, password;
    LONG r2, r3;
    std::string folder, lastSync;
};
struct ImageCall {
    std::string folder, user, password, proxy, upload;
    LONG phoneConnected;
};

struct FakeComponent {
    std::mutex mutex;
    bool creatable = true;
    LONG result = FeedSuccess;
    bool writeResult = true;
    bool throwOnCall = false;
    std::vector<Pop3Call> pop3Calls;
    std::vector<ImageCall> imageCalls;
    // Runs inside each component call, after that call has been recorded.
    std::function<void()> onCall;
    int cancels = 0;
};

class FakeLayer : public IFeedCommunicationLayer {
public:
    explicit FakeLayer(FakeComponent& c) : c_(c) {}
    HRESULT SyncPop3Mail(const std::string& server, LONG port, LONG r1, const std::string& account,
                         const std::string& password, LONG r2, LONG r3, const std::string& folder,
                         const std::string& lastSync, LONG* result) override {
        {
            std::lock_guard lock(c_.mutex);
            c_.pop3Calls.push_back({server, port, r1, account, password, r2, r3, folder, lastSync});
        }
        return Finish(result);
    }
    HRESULT SyncImageFeed(const std::string& folder, const std::string& user,
                          const std::string& password, const std::string& proxy,
                          const std::string& upload, LONG phoneConnected, LONG* result) override {
        {
            std::lock_guard lock(c_.mutex);
            c_.imageCalls.push_back({folder, user, password, proxy, upload, phoneConnected});
        }
        return Finish(result);
    }
    void CancelCall() override {
        std::lock_guard lock(c_.mutex);
        ++c_.cancels;
    }

private:
    // Runs onCall, then either throws or writes the result, and writes it only when writeResult is
    // set; the call itself returns 0 in every case that does not throw.
    HRESULT Finish(LONG* result) {
        if (c_.onCall)
            c_.onCall();
        if (c_.throwOnCall)
            throw std::runtime_error("component broke");
        if (c_.writeResult)
            *result = c_.result;
        return 0;
    }
    FakeComponent& c_;
};

// Records the SyncTime write-backs; keys listed in deleted refuse them.
struct FakeAccountKeys {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> writes;
    std::set<std::string> deleted;
};

struct FakeFeed {
    FakeClock clock;
    FakeStore store;
    FakeComponent component;
    FakeAccountKeys keys;
    // Reset it to test a phone with no drive letter.
    std::optional<std::string> drive = "K";
    // Full paths with the drive prefix, such as K:\Mail, that folderExists reports as absent.
    std::set<std::string> missingFolders;
    bool phoneConnected = false;

    explicit FakeFeed(std::int64_t start = 0) : clock(start) {}

    std::shared_ptr<SyncEnvironment> Environment() {
        auto env = std::make_shared<SyncEnvironment>();
        env->clock = &clock;
        env->readDriveLetter = [this] { return drive; };
        env->folderExists = [this](const std::string& f) { return !missingFolders.count(f); };
        // Returns false and records nothing for a deleted key; otherwise it records the key and
        // text.
        env->writeSyncTime = [this](const std::string& key, const std::string& text) {
            std::lock_guard lock(keys.mutex);
            if (keys.deleted.count(key))
                return false;
            keys.writes.emplace_back(key, text);
            return true;
        };
        env->exchangeSessions = [this] { return std::make_unique<FakeSession>(store); };
        env->feedLayers = [this]() -> std::unique_ptr<IFeedCommunicationLayer> {
            // With creatable off the factory yields null, as a failed component creation would.
            if (!component.creatable)
                return nullptr;
            return std::make_unique<FakeLayer>(component);
        };
        env->isPhoneConnected = [this] { return phoneConnected; };
        return env;
    }
};

} // namespace kestrune::mpipe::testing
