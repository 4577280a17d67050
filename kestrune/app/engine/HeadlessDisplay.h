#pragma once
// The connection display of an engine run without the tray: what the tray
// would show is written as one line each to a stream (standard output),
// after the name of the program that shows it, its control characters
// escaped as in the log.
#include <cstdio>
#include <mutex>
#include <string>

#include "kestrune/core/driver/IConnectionDisplay.h"

namespace kestrune::engine {

class HeadlessDisplay : public IConnectionDisplay {
public:
    // program: the name the lines begin with; empty: the running program's
    // own file name.
    explicit HeadlessDisplay(std::FILE* out = stdout, std::string program = {});
    const char* GetClassName() const override { return "HeadlessDisplay"; }

    void SetConnected() override { Line("connected"); }
    void SetDisconnected() override { Line("disconnected"); }
    void SetStatusText(const std::string& text) override { Line("status: " + text); }
    BOOL IsBusy() override;
    void SetBusy(BOOL busy) override;
    void ShowBalloon(const std::string& text, DWORD, DWORD) override { Line("note: " + text); }
    void* GetWindow() override { return nullptr; }
    // Without a tray there is nobody to restart the service; noted only.
    void RequestRestart() override { Line("restart requested"); }

private:
    void Line(const std::string& text);

    std::FILE* out_;
    std::string program_;
    std::mutex mutex_;
    bool busy_ = false;
};

} // namespace kestrune::engine
