#pragma once
// Message boxes that record what they were asked to show and answer at once
// (IDOK unless an answer was queued).
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/MessageBoxes.h"

namespace kestrune::ui::testing {

class RecordingMessageBoxes : public IMessageBoxes {
public:
    struct Box {
        bool owned = false;
        std::string caption;
        std::string text;
        DWORD style = 0;
    };

    int Show(QWidget* owner, const std::string& caption, const std::string& text,
             DWORD style) override;

    // The next Show answers this.
    void QueueAnswer(int answer);
    std::vector<Box> Boxes() const;
    // The texts shown, in order.
    std::vector<std::string> Texts() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<Box> boxes_;
    std::deque<int> answers_;
};

} // namespace kestrune::ui::testing
