#pragma once
// The application log of the engine run without the tray, kept as the
// kestrune program keeps it: switched on at start when the LogWhenStartup
// setting is on, and its lines written to a stream (standard error), as the
// program's headless main window writes them.
#include <cstdio>

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/log/ILogReceiver.h"

namespace kestrune::engine {

class EngineLog : public ILogReceiver {
public:
    explicit EngineLog(std::FILE* out = stderr, CApplicationLog& log = CApplicationLog::Instance())
        : out_(out), log_(log) {}
    // Detaches from the log when attached.
    ~EngineLog() override;
    EngineLog(const EngineLog&) = delete;
    EngineLog& operator=(const EngineLog&) = delete;

    // Attaches to the log and switches it on when LogWhenStartup (the
    // user's) reads non-zero. Whether the log is on.
    bool Start();

    void Receive(const char* text) override;

private:
    std::FILE* out_;
    CApplicationLog& log_;
    bool attached_ = false;
};

} // namespace kestrune::engine
