#pragma once
// What the daemon knows of the service's listings of the drive's folders:
// per folder, until when the service's last listing of it stands. The
// service says so in its answer to each folder query (how long it would
// answer a query of the folder without listing it again); until then the
// daemon may answer for the folder alone what only the listing could change.
// Today that is a name missing from the folder: a lookup that misses in a
// folder whose listing stands is answered "no such entry" without asking the
// service, one in any other folder first has the service list it. Answers
// for opens and listings of unchanged items may build on the same knowledge.
//
// A folder's knowledge ends when its time is up, when the service changes
// (ServiceEpoch of the broker: another service, a STOP, a root folder
// added), and when the folder or one above it is renamed or removed through
// the mount. Changes the service makes on its own (a refresh it runs, a
// phone that changed) are covered by its own rule of how long a listing
// stands, as they would be at an opendir.
//
// It also joins the lookups that wait for the same folder: while a query of
// a folder is on its way to the service, further lookups missing in it wait
// for that query's answer instead of sending one of their own.
//
// Folders are paths below the backing folder ("" for the root, "P/a").
// Thread-safe.
#include "platform/fsd/daemon/FsdBroker.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune::fsd {

class FsdListings {
public:
    using Clock = std::chrono::steady_clock;
    using Waiter = std::function<void(const HandUpResult&)>;

    // Longest a listing is believed to stand, whatever the service says.
    static constexpr std::chrono::milliseconds MAX_STANDING{std::chrono::hours(1)};
    // Folders remembered at most; beyond that the oldest knowledge goes.
    static constexpr std::size_t MAX_FOLDERS = 100000;

    // The service answered a query of folder under epoch: its listing stands
    // for standsFor from now (0: it vouches for nothing, and what was known
    // of the folder goes).
    void Listed(const std::string& folder, std::uint64_t epoch, std::chrono::milliseconds standsFor,
                Clock::time_point now);
    // Whether the service's listing of folder, told under epoch, stands now.
    bool Stands(const std::string& folder, std::uint64_t epoch, Clock::time_point now) const;
    // How much longer it stands (zero when it does not).
    Clock::duration Remaining(const std::string& folder, std::uint64_t epoch,
                              Clock::time_point now) const;
    // The folder and everything below it are no longer what was listed.
    void Forget(const std::string& folder);

    // A lookup needs a query of folder: false when none is on its way, and
    // the caller is to send it (and call EndQuery with its result); true when
    // one is, and waiter runs with that query's result.
    bool JoinQuery(const std::string& folder, Waiter waiter);
    // The query of folder was answered (or failed): the lookups that joined
    // it, to be run with its result.
    std::vector<Waiter> EndQuery(const std::string& folder);

    // For tests: the folders known.
    std::size_t KnownCount() const;

private:
    struct Known {
        std::uint64_t Epoch = 0;
        Clock::time_point Until;
    };
    void DropExpiredLocked(Clock::time_point now);

    mutable std::mutex mutex_;
    std::map<std::string, Known> known_;
    std::map<std::string, std::vector<Waiter>> queries_;
};

} // namespace kestrune::fsd
