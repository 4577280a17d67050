#pragma once
// The engine's progress window as a Qt dialog: an animation above three
// lines of text, a bar (or a moving marquee), the remaining time and a
// Cancel button. The object may be made, driven and destroyed on any thread:
// every call is posted to the GUI thread and returns at once; Cancel is read
// from a flag.
#include <atomic>
#include <memory>

#include "kestrune/core/progress/IProgressWindow.h"

namespace kestrune::ui {

class QtProgressWindow : public IProgressWindow {
public:
    QtProgressWindow();
    ~QtProgressWindow() override;

    void SetAnimation(ProgressAnimation animation) override;
    void Start(bool marquee) override;
    void SetTitle(std::string_view title) override;
    void SetLine(int line, std::string_view text, bool compactPath) override;
    void SetProgress(std::uint64_t done, std::uint64_t total) override;
    void Stop() override;
    bool HasUserCancelled() const noexcept override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Makes every later progress dialog of the engine a Qt window.
void InstallQtProgressWindows();

} // namespace kestrune::ui
