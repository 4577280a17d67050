#include "progress/ProgressUsed.h"

#include <mutex>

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
    // TODO(settings): the settings store's cached ProgressUsed value.
    return FALSE;
}

} // namespace

BOOL IsProgressUsed() {
    std::function<BOOL()> s;
    {
        std::lock_guard lock(SourceMutex());
        s = Source();
    }
    return s ? s() : ReadSetting();
}

void SetProgressUsedSource(std::function<BOOL()> source) {
    std::lock_guard lock(SourceMutex());
    Source() = std::move(source);
}

} // namespace kestrune
