/*
 * Records the last state it is given, under one mutex, and draws nothing, so any thread may call
 * it. Start and Stop only toggle shown_, and only the shown flag and the title can be read back.
 */
#include "kestrune/core/progress/HeadlessProgressWindow.h"

namespace kestrune {

void CHeadlessProgressWindow::SetAnimation(ProgressAnimation animation) {
    std::lock_guard lock(mutex_);
    animation_ = animation;
}

void CHeadlessProgressWindow::Start(bool) {
    std::lock_guard lock(mutex_);
    shown_ = true;
}

void CHeadlessProgressWindow::SetTitle(std::string_view title) {
    std::lock_guard lock(mutex_);
    title_ = title;
}

void CHeadlessProgressWindow::SetLine(int line, std::string_view text, bool) {
    // Lines outside 1 to 3 are dropped before locking, which keeps line - 1 inside lines_.
    if (line < 1 || line > 3) {
        return;
    }
    std::lock_guard lock(mutex_);
    lines_[line - 1] = text;
}

void CHeadlessProgressWindow::SetProgress(std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(mutex_);
    done_ = done;
    total_ = total;
}

void CHeadlessProgressWindow::Stop() {
    std::lock_guard lock(mutex_);
    shown_ = false;
}

bool CHeadlessProgressWindow::IsShown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

std::string CHeadlessProgressWindow::GetTitle() const {
    std::lock_guard lock(mutex_);
    return title_;
}

} // namespace kestrune
