/*
 * A shared fixture for the dialog tests: each test gets the Qt application, a recording
 * message-box sink and a log receiver that keeps the lines without their time stamps.
 */
#pragma once
// What the dialog tests share: a fresh settings root, the Qt application,
// recorded message boxes and log lines.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrune/app/dialogs/testing/FakeDialogOwner.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/log/ILogReceiver.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/testing/QtTestApp.h"
#include "platform/ui/testing/RecordingMessageBoxes.h"

namespace kestrune::testing {

class LogLines : public ILogReceiver {
public:
    // Only whole lines ending in CRLF are kept, and trailing text without one is dropped; each
    // line is taken to begin with a 20-character time stamp.
    void Receive(const char* text) override {
        std::lock_guard lock(mutex_);
        std::string all = text;
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t end = all.find("\r\n", at);
            if (end == std::string::npos)
                break;
            // Without the 20-character time stamp.
            lines_.push_back(all.substr(at + 20, end - at - 20));
            at = end + 2;
        }
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class DialogTest : public ::testing::Test {
protected:
    // The receiver is set after the log is enabled, so every line a test writes reaches log_.
    void SetUp() override {
        ui::testing::EnsureQtApplication();
        ui::SetMessageBoxes(boxes_);
        CApplicationLog::Instance().Enable(TRUE);
        CApplicationLog::Instance().SetReceiver(&log_);
    }
    // The receiver is detached first, so the log no longer calls log_ once the fixture is gone;
    // pending GUI events are processed before the next test.
    void TearDown() override {
        CApplicationLog::Instance().SetReceiver(nullptr);
        ui::SetMessageBoxes(nullptr);
        ui::testing::ProcessGuiEvents();
    }
    CSystemProperties& Props() { return CSystemProperties::Instance(); }

    // Members are destroyed in reverse order, so owner_ goes first and root_ last.
    paths::testing::TempRoot root_;
    std::shared_ptr<ui::testing::RecordingMessageBoxes> boxes_ =
        std::make_shared<ui::testing::RecordingMessageBoxes>();
    LogLines log_;
    FakeDialogOwner owner_;
};

} // namespace kestrune::testing
