/*
 * Runs CheckOnce every period on its own thread until Stop. Each round starts the driver's mail
 * sync when the setting is wanted, a driver exists, its sync is not running, and it has been idle
 * more than kIdleSeconds.
 */
#include "kestrune/app/busserver/MailFeedAutoStart.h"

#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "kestrune/core/settings/CSystemProperties.h"

namespace kestrune::busserver {

bool MailSyncWhenStartupSet() {
    DWORD value = 0;
    return SUCCEEDED(
               CSystemProperties::Instance().GetMailSyncWhenStartup(value, HKEY_CURRENT_USER)) &&
           value != 0;
}

MailFeedAutoStart::MailFeedAutoStart(Options options) : options_(std::move(options)) {
    if (!options_.wanted)
        options_.wanted = MailSyncWhenStartupSet;
}

MailFeedAutoStart::MailFeedAutoStart(DriverSource driver)
    : MailFeedAutoStart(Options{std::move(driver), {}, std::chrono::milliseconds(500)}) {}

MailFeedAutoStart::~MailFeedAutoStart() {
    Stop();
}

bool MailFeedAutoStart::CheckOnce() {
    if (!options_.wanted())
        return false;
    auto driver = options_.driver ? options_.driver() : nullptr;
    if (!driver || driver->IsMailSyncRunning())
        return false;
    // The idle time must be strictly more: with last activity at 100, a time of 160 skips the
    // start and 161 starts the feed.
    if (driver->GetClock().Now() - driver->GetLastActivityTime() <= kIdleSeconds)
        return false;
    driver->StartMailSync();
    return true;
}

void MailFeedAutoStart::Start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable())
        return;
    stop_ = false;
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, options_.period, [this] { return stop_; })) {
            // The mutex is released during the round, so Stop can set stop_ and notify meanwhile.
            lock.unlock();
            CheckOnce();
            lock.lock();
        }
    });
}

void MailFeedAutoStart::Stop() {
    std::thread t;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        // The thread is taken out under the lock and joined outside it, since the thread needs the
        // mutex to see stop_ and leave.
        t.swap(thread_);
    }
    wake_.notify_all();
    if (t.joinable())
        t.join();
}

} // namespace kestrune::busserver
