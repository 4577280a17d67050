#pragma once
// The work of one pass of each service, behind interfaces: the export of the
// Exchange inbox, and the outside feed component that fetches POP3 mail and
// runs the image feed. The services only run them on their schedules.
#include "platform/win/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrune::mpipe {

// What one export pass works on.
struct ExchangeExportJob {
    std::string folder;                         // full folder path on the drive (K:\Mail\Inbox)
    std::int64_t lastSyncTime = 0;              // seconds since 1970; 0 = none
    std::uint32_t syncRange = 0;                // 0 mails newer than the last sync, 1 all
    std::uint32_t mailStatus = 0;               // 0 unread mails only, 1 read and unread
    const std::atomic<int>* stopFlag = nullptr; // 1 when the service is asked to end
};

// What an export pass tells its service.
struct ExchangeExportResult {
    // The pass covered its whole range (every mail, or up to the first one
    // older than the last sync time): the last sync time may move on.
    bool complete = false;
    // The delivery time of the oldest mail the pass passed over for a
    // failure (a folder or text file that could not be made or written).
    // The last sync time must not move past it, so that the next pass tries
    // that mail again.
    std::optional<std::int64_t> oldestFailed;
};

// The logon to the mail store, alive from Init to Close of one pass. Its
// destruction logs off.
class IExchangeSession {
public:
    virtual ~IExchangeSession() = default;
    // Logs on with the default profile and opens the default store.
    virtual bool Logon() = 0;
    // Exports the inbox into job.folder.
    virtual ExchangeExportResult ExportMessages(const ExchangeExportJob& job) = 0;
};
using ExchangeSessionFactory = std::function<std::unique_ptr<IExchangeSession>()>;

// The outside feed component's result.
enum FeedResult : LONG {
    FeedSuccess = 0,
    FeedError = 1,
    FeedLogonError = 2,
};

class IFeedCommunicationLayer {
public:
    virtual ~IFeedCommunicationLayer() = default;
    // Fetches the account's mail into localFolder; lastSyncTime is "%Y%m%d%H%M%S".
    virtual HRESULT SyncPop3Mail(const std::string& server, LONG port, LONG reserved1,
                                 const std::string& account, const std::string& password,
                                 LONG reserved2, LONG reserved3, const std::string& localFolder,
                                 const std::string& lastSyncTime, LONG* result) = 0;
    // Runs the image feed for localFolder.
    virtual HRESULT SyncImageFeed(const std::string& localFolder, const std::string& userAccount,
                                  const std::string& password, const std::string& proxyServer,
                                  const std::string& uploadFolder, LONG phoneConnected,
                                  LONG* result) = 0;
    // Asks the running SyncPop3Mail (on another thread) to end soon,
    // keeping the mail it fetched; it then reports an error. Returns at
    // once. A component that cannot be asked leaves the call to end by its
    // own bounds.
    virtual void CancelCall() = 0;
};
// Creates the component for one pass; nullptr when it cannot be created.
using FeedLayerFactory = std::function<std::unique_ptr<IFeedCommunicationLayer>()>;

} // namespace kestrune::mpipe
