#pragma once
// A connection display that records what it is told, for the tests of the
// phone link. Safe to call from several threads.
#include <mutex>
#include <string>
#include <vector>

#include "kestrune/core/driver/IConnectionDisplay.h"
#include "kestrune/core/log/ILogReceiver.h"

namespace kestrune::testing {

class RecordingDisplay : public IConnectionDisplay {
public:
    // "connected", "disconnected", "status <text>", "busy 0|1",
    // "balloon <text>", in order.
    std::vector<std::string> Events() const;
    // The events since the last call.
    std::vector<std::string> Take();
    std::vector<std::string> Balloons() const;
    std::string LastStatus() const;
    bool Busy() const;
    void Clear();

    void SetConnected() override;
    void SetDisconnected() override;
    void SetStatusText(const std::string& text) override;
    BOOL IsBusy() override;
    void SetBusy(BOOL busy) override;
    void ShowBalloon(const std::string& text, DWORD infoFlags, DWORD timeoutMs) override;
    void* GetWindow() override { return nullptr; }
    void RequestRestart() override {}

private:
    void Add(std::string event);

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::size_t taken_ = 0;
    std::string status_;
    bool busy_ = false;
};

// Collects the application log's lines (the log is switched on).
class LogCollector : public ILogReceiver {
public:
    LogCollector();
    ~LogCollector() override;
    void Receive(const char* text) override;
    // The lines without their time stamp and line end.
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& line) const;
    bool ContainsText(const std::string& part) const;

private:
    mutable std::mutex mutex_;
    std::string text_;
};

} // namespace kestrune::testing
