/*
 * Implements the test window and the holder that installs it. Each FakeProgressWindow writes into
 * a shared FakeProgressRecord under the record's mutex and appends one text entry per call.
 * cancelled is atomic, so HasUserCancelled needs no lock. FakeProgressWindows replaces the global
 * factory in its constructor and installs a headless one in its destructor. It shares its records
 * with the windows, so a test can read a record after the dialog and its window are gone.
 */
#include "kestrune/core/progress/testing/FakeProgressWindow.h"

#include <string>

#include "kestrune/core/progress/HeadlessProgressWindow.h"

namespace kestrune::testing {

std::vector<std::string> FakeProgressRecord::Calls() const {
    std::lock_guard lock(mutex);
    return calls;
}

FakeProgressWindow::FakeProgressWindow(std::shared_ptr<FakeProgressRecord> record)
    : record_(std::move(record)) {}

FakeProgressWindow::~FakeProgressWindow() {
    std::lock_guard lock(record_->mutex);
    // Marks the record so a test can check that the dialog released its window.
    record_->destroyed = true;
}

void FakeProgressWindow::SetAnimation(ProgressAnimation animation) {
    std::lock_guard lock(record_->mutex);
    record_->animation = animation;
    record_->calls.push_back("SetAnimation " + std::to_string(static_cast<int>(animation)));
}

void FakeProgressWindow::Start(bool marquee) {
    std::lock_guard lock(record_->mutex);
    record_->started = true;
    record_->marquee = marquee;
    record_->calls.push_back(marquee ? "Start marquee" : "Start");
}

void FakeProgressWindow::SetTitle(std::string_view title) {
    std::lock_guard lock(record_->mutex);
    record_->title = title;
    record_->calls.push_back("SetTitle " + std::string(title));
}

void FakeProgressWindow::SetLine(int line, std::string_view text, bool) {
    std::lock_guard lock(record_->mutex);
    // Out-of-range lines are still logged in calls but not stored.
    if (line >= 1 && line <= 3) {
        record_->lines[line - 1] = text;
    }
    record_->calls.push_back("SetLine " + std::to_string(line) + " " + std::string(text));
}

void FakeProgressWindow::SetProgress(std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(record_->mutex);
    record_->done = done;
    record_->total = total;
    record_->calls.push_back("SetProgress " + std::to_string(done) + "/" + std::to_string(total));
}

void FakeProgressWindow::Stop() {
    std::lock_guard lock(record_->mutex);
    record_->stopped = true;
    record_->calls.push_back("Stop");
}

bool FakeProgressWindow::HasUserCancelled() const noexcept {
    // Read without the mutex: a test's Cancel and the dialog's polling touch only the atomic.
    return record_->cancelled.load();
}

FakeProgressWindows::FakeProgressWindows(bool failing) {
    if (failing) {
        // This factory records nothing, so Count stays 0 and At returns null.
        SetProgressWindowFactory([] { return std::unique_ptr<IProgressWindow>(); });
        return;
    }
    // The lambda captures this, so windows may only be made while this object lives. records_ is
    // locked because dialogs may be made on several threads at once.
    SetProgressWindowFactory([this]() -> std::unique_ptr<IProgressWindow> {
        auto record = std::make_shared<FakeProgressRecord>();
        {
            std::lock_guard lock(mutex_);
            records_.push_back(record);
        }
        return std::make_unique<FakeProgressWindow>(record);
    });
}

FakeProgressWindows::~FakeProgressWindows() {
    // Both the failing and the normal form leave a headless factory behind, not whatever was
    // installed before.
    SetProgressWindowFactory([] { return std::make_unique<CHeadlessProgressWindow>(); });
}

std::size_t FakeProgressWindows::Count() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

std::shared_ptr<FakeProgressRecord> FakeProgressWindows::At(std::size_t i) const {
    std::lock_guard lock(mutex_);
    // An index past the end gives null instead of throwing.
    return i < records_.size() ? records_[i] : nullptr;
}

std::shared_ptr<FakeProgressRecord> FakeProgressWindows::Last() const {
    std::lock_guard lock(mutex_);
    return records_.empty() ? nullptr : records_.back();
}

} // namespace kestrune::testing
