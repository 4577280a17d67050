/*
 * Records each error box under one mutex and, while held, keeps the calling thread inside
 * ShowErrorBox the way a modal box keeps its thread. A single condition variable signals every
 * change (a box opened, a release, a box closed), so both WaitFor methods wake on any of them and
 * recheck their own count.
 */
#include "kestrune/core/status/testing/RecordingErrorBoxSink.h"

namespace kestrune::testing {

void RecordingErrorBoxSink::ShowErrorBox(const std::string& caption, const std::string& text,
                                         DWORD style) {
    std::unique_lock lock(mutex_);
    boxes_.push_back({caption, text, style});
    changed_.notify_all();
    // The notify above comes before this wait so that WaitForOpened sees the box as open even
    // while it stays held here.
    changed_.wait(lock, [&] { return !held_; });
    ++closed_;
    changed_.notify_all();
}

void RecordingErrorBoxSink::Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void RecordingErrorBoxSink::Release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
}

std::vector<RecordingErrorBoxSink::Box> RecordingErrorBoxSink::Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

bool RecordingErrorBoxSink::WaitForOpened(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return boxes_.size() >= n; });
}

bool RecordingErrorBoxSink::WaitForClosed(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return closed_ >= n; });
}

} // namespace kestrune::testing
