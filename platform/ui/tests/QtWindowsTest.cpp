#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/QtTrayIcon.h"
#include "platform/ui/testing/QtTestApp.h"

#include <QAbstractButton>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace kestrune::ui {
namespace {

using namespace testing;

class QtWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureQtApplication(); }
};

TEST_F(QtWindowsTest, MessageBoxFromAnotherThreadIsPostedAndAnsweredAtOnce) {
    int answer = 0;
    std::thread worker(
        [&] { answer = QtMessageBoxes().Show(nullptr, "Kestrune", "posted box", MB_ICONERROR); });
    worker.join();
    EXPECT_EQ(answer, IDOK);
    // The box runs modal on the GUI thread; close it from inside its loop.
    bool seen = false;
    PostToGuiThread([&] {
        for (QMessageBox* box : TopLevelWindows<QMessageBox>())
            if (box->text() == "posted box" && box->isVisible()) {
                seen = true;
                box->accept();
            }
    });
    ProcessGuiEventsUntil([&] { return seen; });
    EXPECT_TRUE(seen);
}

// A question from a worker (the image creation asks on its own thread)
// waits for the GUI thread's answer.
TEST_F(QtWindowsTest, QuestionFromAnotherThreadWaitsForTheAnswer) {
    std::atomic<int> answer{0};
    std::thread worker([&] {
        answer = QtMessageBoxes().Show(nullptr, "Setup", "Use the existing drive?",
                                       MB_TOPMOST | MB_ICONWARNING | MB_YESNOCANCEL);
    });
    // The box runs modal on the GUI thread; a timer answers from inside its
    // loop.
    int buttons = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QMessageBox* box : TopLevelWindows<QMessageBox>())
            if (box->text() == "Use the existing drive?" && box->isVisible()) {
                EXPECT_EQ(answer.load(), 0);
                buttons = int(box->buttons().size());
                box->button(QMessageBox::No)->click();
            }
    });
    timer.start(10);
    ProcessGuiEventsUntil([&] { return answer.load() != 0; });
    timer.stop();
    worker.join();
    EXPECT_EQ(buttons, 3);
    EXPECT_EQ(answer.load(), IDNO);
}

TEST_F(QtWindowsTest, TrayIconOnAPlatformWithoutTray) {
    EXPECT_FALSE(QtTrayIcon::IsTrayAvailable());
    int asked = 0;
    auto icon = std::make_unique<QtTrayIcon>([&](int) {
        ++asked;
        return QIcon();
    });
    std::thread worker([&] {
        icon->Add(284, "tip");
        icon->SetIconAndTip(272, "tip 2");
        icon->ShowBalloon("text", "title", NIIF_INFO, 5000);
        icon->Remove();
    });
    worker.join();
    ProcessGuiEvents();
    EXPECT_EQ(asked, 2);
    icon.reset();
    ProcessGuiEvents();
}

} // namespace
} // namespace kestrune::ui
