#pragma once
// A progress window without anything on screen, for programs and runs
// without a GUI: it keeps what it was told and is never cancelled.
#include <cstdint>
#include <mutex>
#include <string>

#include "kestrune/core/progress/IProgressWindow.h"

namespace kestrune {

class CHeadlessProgressWindow : public IProgressWindow {
public:
    void SetAnimation(ProgressAnimation animation) override;
    void Start(bool marquee) override;
    void SetTitle(std::string_view title) override;
    void SetLine(int line, std::string_view text, bool compactPath) override;
    void SetProgress(std::uint64_t done, std::uint64_t total) override;
    void Stop() override;
    bool HasUserCancelled() const noexcept override { return false; }

    bool IsShown() const;
    std::string GetTitle() const;

private:
    mutable std::mutex mutex_;
    ProgressAnimation animation_ = ProgressAnimation::Transfer;
    bool shown_ = false;
    std::string title_;
    std::string lines_[3];
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
};

} // namespace kestrune
