#pragma once
// The mail feed's start at start-up, for a kestrune without the tray
// window's refresh thread (which applies the same rule in its rounds): every
// half second, when the MailSyncWhenStartup setting is set, the feed is not
// running and the drive has answered no request for more than 60 s, the
// driver link starts the feed. Stop it before the service stops, so that no
// start follows the stop of the feed at quit.
#include "kestrune/app/busserver/CFileSystemService.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrune::busserver {

class MailFeedAutoStart {
public:
    static constexpr std::int64_t kIdleSeconds = 60;

    struct Options {
        DriverSource driver;
        // Whether MailSyncWhenStartup is set; empty: read from the settings.
        std::function<bool()> wanted;
        std::chrono::milliseconds period{500};
    };

    explicit MailFeedAutoStart(Options options);
    // The rule over the running driver link, with the setting and period
    // of the program.
    explicit MailFeedAutoStart(DriverSource driver);
    ~MailFeedAutoStart();
    MailFeedAutoStart(const MailFeedAutoStart&) = delete;
    MailFeedAutoStart& operator=(const MailFeedAutoStart&) = delete;

    // Starts the rounds on a thread of their own (nothing when they run).
    void Start();
    // Ends the rounds and waits for a start in progress.
    void Stop();
    // One round; true when it started the feed.
    bool CheckOnce();

private:
    Options options_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// Whether the MailSyncWhenStartup setting is set.
bool MailSyncWhenStartupSet();

} // namespace kestrune::busserver
