/*
 * Writes the application log's lines to a stream once Start has attached it, and the destructor
 * detaches only if Start ran.
 */
#include "kestrune/app/engine/EngineLog.h"

#include "kestrune/core/settings/CSystemProperties.h"

namespace kestrune::engine {

EngineLog::~EngineLog() {
    if (attached_) {
        log_.SetReceiver(nullptr);
    }
}

bool EngineLog::Start() {
    DWORD on = 0;
    // A failed read leaves the log as it was; Start never switches it off, so a log that is
    // already on stays on.
    if (SUCCEEDED(CSystemProperties::Instance().GetLogWhenStartup(on, HKEY_CURRENT_USER)) &&
        on != 0) {
        log_.Enable(TRUE);
    }
    log_.SetReceiver(this);
    attached_ = true;
    return log_.IsEnabled() != FALSE;
}

void EngineLog::Receive(const char* text) {
    if (text == nullptr || out_ == nullptr) {
        return;
    }
    std::fputs(text, out_);
    std::fflush(out_);
}

} // namespace kestrune::engine
