#pragma once
// The base of the tests of the application's Qt windows (dialogs and the
// tray window): a fresh settings root, the Qt application, recorded message
// boxes and the application log's lines.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrune/app/dialogs/testing/FakeDialogOwner.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/log/ILogReceiver.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/testing/QtTestApp.h"
#include "platform/ui/testing/RecordingMessageBoxes.h"

namespace kestrune::testing {

// The log's lines as they arrive, without their time stamp and line end.
class LogLines : public ILogReceiver {
public:
    void Receive(const char* text) override {
        constexpr std::size_t kStamp = 20; // "dd.mm.yyyy hh:mm:ss "
        std::lock_guard lock(mutex_);
        const std::string all = text;
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t end = all.find("\r\n", at);
            if (end == std::string::npos)
                break;
            lines_.push_back(all.substr(at + kStamp, end - at - kStamp));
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

class QtDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::EnsureQtApplication();
        ui::SetMessageBoxes(boxes_);
        CApplicationLog::Instance().Enable(TRUE);
        CApplicationLog::Instance().SetReceiver(&log_);
    }
    void TearDown() override {
        CApplicationLog::Instance().SetReceiver(nullptr);
        ui::SetMessageBoxes(nullptr);
        ui::testing::ProcessGuiEvents();
    }
    CSystemProperties& Props() { return CSystemProperties::Instance(); }

    paths::testing::TempRoot root_;
    std::shared_ptr<ui::testing::RecordingMessageBoxes> boxes_ =
        std::make_shared<ui::testing::RecordingMessageBoxes>();
    LogLines log_;
};

// The dialogs' tests: the base with a fake owner window.
class DialogTest : public QtDialogTest {
protected:
    FakeDialogOwner owner_;
};

} // namespace kestrune::testing
