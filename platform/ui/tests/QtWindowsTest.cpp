#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/QtErrorBoxSink.h"
#include "platform/ui/QtProgressWindow.h"
#include "platform/ui/QtTrayIcon.h"
#include "platform/ui/testing/QtTestApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace kestrune::ui {
namespace {

using namespace testing;

template <class W> std::vector<W*> Windows() {
    std::vector<W*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = dynamic_cast<W*>(w))
            found.push_back(t);
    return found;
}

QDialog* DialogTitled(const QString& title) {
    for (QDialog* d : Windows<QDialog>())
        if (d->windowTitle() == title)
            return d;
    return nullptr;
}

class QtWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureQtApplication(); }
};

// A progress window made and driven by a worker shows up on the GUI thread;
// the user's Cancel reaches the worker through HasUserCancelled; destroying
// the window removes it.
TEST_F(QtWindowsTest, ProgressWindowDrivenFromAWorkerThread) {
    std::unique_ptr<IProgressWindow> window;
    std::thread worker([&] {
        InstallQtProgressWindows();
        window = CreateProgressWindow();
        ASSERT_TRUE(window);
        window->SetAnimation(ProgressAnimation::FolderSync);
        window->Start(false);
        window->SetTitle("Kestrune - Synchronizing ...");
        window->SetLine(1, "Synchronizing folders ... ", false);
        window->SetLine(2, "\\Phone\\C:\\" + std::string(400, 'p') + "\\end.jpg", true);
        window->SetProgress(500, 2000);
    });
    worker.join();
    ProcessGuiEvents();
    QDialog* dialog = DialogTitled("Kestrune - Synchronizing ...");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    bool compacted = false;
    for (QLabel* l : dialog->findChildren<QLabel*>())
        if (l->text().endsWith("end.jpg") && l->text().contains(QChar(0x2026)))
            compacted = true;
    EXPECT_TRUE(compacted);

    EXPECT_FALSE(window->HasUserCancelled());
    QPushButton* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_TRUE(window->HasUserCancelled());

    std::thread([&] { window.reset(); }).join();
    ProcessGuiEvents();
    EXPECT_EQ(DialogTitled("Kestrune - Synchronizing ..."), nullptr);
    SetProgressWindowFactory(nullptr);
}

// An error box raised by a worker does not hold it up; the box appears on
// the GUI thread, not modal, and several can be open together.
TEST_F(QtWindowsTest, ErrorBoxesArePostedAndNeverBlockTheRaisingThread) {
    QtErrorBoxSink sink;
    std::thread worker([&] {
        sink.ShowErrorBox("Kestrune", "first box", MB_TOPMOST | MB_ICONERROR);
        sink.ShowErrorBox("Kestrune", "second box", MB_TOPMOST | MB_ICONERROR);
    });
    worker.join();
    ProcessGuiEvents();
    int shown = 0;
    for (QMessageBox* box : Windows<QMessageBox>()) {
        if (box->text() == "first box" || box->text() == "second box") {
            ++shown;
            EXPECT_TRUE(box->isVisible());
            EXPECT_FALSE(box->isModal());
            EXPECT_EQ(box->windowTitle(), "Kestrune");
            EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
            box->close();
        }
    }
    EXPECT_EQ(shown, 2);
    ProcessGuiEvents();
}

TEST_F(QtWindowsTest, MessageBoxFromAnotherThreadIsPostedAndAnsweredAtOnce) {
    int answer = 0;
    std::thread worker(
        [&] { answer = QtMessageBoxes().Show(nullptr, "Kestrune", "posted box", MB_ICONERROR); });
    worker.join();
    EXPECT_EQ(answer, IDOK);
    // The box runs modal on the GUI thread; close it from inside its loop.
    bool seen = false;
    PostToGuiThread([&] {
        for (QMessageBox* box : Windows<QMessageBox>())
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
        for (QMessageBox* box : Windows<QMessageBox>())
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
