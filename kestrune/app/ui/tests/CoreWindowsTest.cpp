// The core's progress window and error boxes as Qt windows.
#include "kestrune/app/ui/QtErrorBoxSink.h"
#include "kestrune/app/ui/QtProgressWindow.h"
#include "platform/ui/testing/QtTestApp.h"
#include "platform/win/MessageBox.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace kestrune::ui {
namespace {

using namespace testing;

QDialog* DialogTitled(const QString& title) {
    for (QDialog* d : TopLevelWindows<QDialog>())
        if (d->windowTitle() == title)
            return d;
    return nullptr;
}

class CoreWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureQtApplication(); }
};

// A progress window made and driven by a worker shows up on the GUI thread;
// the user's Cancel reaches the worker through HasUserCancelled; destroying
// the window removes it.
TEST_F(CoreWindowsTest, ProgressWindowDrivenFromAWorkerThread) {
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
TEST_F(CoreWindowsTest, ErrorBoxesArePostedAndNeverBlockTheRaisingThread) {
    QtErrorBoxSink sink;
    std::thread worker([&] {
        sink.ShowErrorBox("Kestrune", "first box", MB_TOPMOST | MB_ICONERROR);
        sink.ShowErrorBox("Kestrune", "second box", MB_TOPMOST | MB_ICONERROR);
    });
    worker.join();
    ProcessGuiEvents();
    int shown = 0;
    for (QMessageBox* box : TopLevelWindows<QMessageBox>()) {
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

} // namespace
} // namespace kestrune::ui
