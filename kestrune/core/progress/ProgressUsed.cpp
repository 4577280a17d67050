/*
 * Answers whether optional dialogs are shown. The answer comes from an installed function when
 * there is one, otherwise from the settings store.
 */
#include "kestrune/core/progress/ProgressUsed.h"

#include <mutex>

#include "kestrune/core/settings/CSystemProperties.h"

namespace kestrune {
namespace {

std::mutex& SourceMutex() {
    static std::mutex m;
    return m;
}

std::function<BOOL()>& Source() {
    static std::function<BOOL()> s;
    return s;
}

BOOL ReadSetting() {
    // The store answers from its start-up read, where a missing value is 0.
    DWORD used = 1;
    CSystemProperties::Instance().GetProgressUsed(used, HKEY_CURRENT_USER);
    return used != 0 ? TRUE : FALSE;
}

} // namespace

BOOL IsProgressUsed() {
    std::function<BOOL()> s;
    {
        std::lock_guard lock(SourceMutex());
        // The function is copied under the lock and called outside it, so a slow source does not
        // hold the mutex, and a concurrent replacement cannot destroy it mid-call.
        s = Source();
    }
    return s ? s() : ReadSetting();
}

void SetProgressUsedSource(std::function<BOOL()> source) {
    std::lock_guard lock(SourceMutex());
    Source() = std::move(source);
}

} // namespace kestrune
