/*
 * Records every Show call and answers from a queue of prepared answers, falling back to IDOK when
 * the queue is empty. Each member locks mutex_, so boxes may be shown from any thread while the
 * test reads them.
 */
#include "platform/ui/testing/RecordingMessageBoxes.h"

namespace kestrune::ui::testing {

int RecordingMessageBoxes::Show(QWidget* owner, const std::string& caption, const std::string& text,
                                DWORD style) {
    std::lock_guard lock(mutex_);
    // Only whether an owner was given is kept, not the pointer.
    boxes_.push_back({owner != nullptr, caption, text, style});
    if (answers_.empty())
        return IDOK;
    // Answers are used first in, first out, one per box.
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

void RecordingMessageBoxes::QueueAnswer(int answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

std::vector<RecordingMessageBoxes::Box> RecordingMessageBoxes::Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

std::vector<std::string> RecordingMessageBoxes::Texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& b : boxes_)
        texts.push_back(b.text);
    return texts;
}

void RecordingMessageBoxes::Clear() {
    std::lock_guard lock(mutex_);
    boxes_.clear();
    // Also drops queued answers that were never used.
    answers_.clear();
}

} // namespace kestrune::ui::testing
