#pragma once
// An error-box sink for tests: records every box and can hold boxes open,
// as a modal box holds its thread, until released.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "kestrune/core/status/ErrorBox.h"

namespace kestrune::testing {

class RecordingErrorBoxSink : public IErrorBoxSink {
public:
    struct Box {
        std::string caption;
        std::string text;
        DWORD style = 0;
    };

    void ShowErrorBox(const std::string& caption, const std::string& text, DWORD style) override;

    // While held, each box stays open (its thread waits) until Release.
    void Hold();
    void Release();

    std::vector<Box> Boxes() const;
    // Waits until n boxes have been opened / closed; false after the
    // time-out (a guard against a hang, not a delay).
    bool WaitForOpened(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool WaitForClosed(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Box> boxes_;
    std::size_t closed_ = 0;
    bool held_ = false;
};

} // namespace kestrune::testing
