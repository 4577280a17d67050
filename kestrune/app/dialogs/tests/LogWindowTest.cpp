#include "kestrune/app/dialogs/CConsoleLogDlg.h"
#include "kestrune/app/dialogs/testing/QtDialogTest.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWidget>

#include <thread>

namespace kestrune {
namespace {

using namespace testing;
using ui::testing::ProcessGuiEvents;

class LogWindowTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        log.Enable(TRUE);
        log.SetClock([] { return std::time_t(1204704425); });
    }
    CApplicationLog log;
};

TEST_F(LogWindowTest, DropsTheOldest1024CharactersWhenNearlyFull) {
    CConsoleLogDlg window(&owner_, log);
    ASSERT_TRUE(window.Create());
    std::string filler;
    for (int i = 0; i < 31743; ++i)
        filler += char('a' + i % 26);
    window.Receive(filler.c_str());
    ProcessGuiEvents();
    ASSERT_EQ(window.Text().size(), 31743);
    window.Receive("next line\r\n");
    ProcessGuiEvents();
    EXPECT_EQ(window.Text().size(), 31743 - 1024 + 11);
    EXPECT_EQ(window.Text().left(10).toStdString(), filler.substr(1024, 10));
    EXPECT_TRUE(window.Text().endsWith("next line\r\n"));
    // The edit shows the same lines.
    auto* edit = window.Window()->findChild<QPlainTextEdit*>();
    EXPECT_TRUE(edit->toPlainText().endsWith("next line\n"));
    EXPECT_TRUE(edit->isReadOnly());

    // Below the mark nothing is dropped.
    window.OnClear();
    window.Receive(filler.substr(0, 31741 - 1024).c_str());
    window.Receive("x");
    ProcessGuiEvents();
    EXPECT_EQ(window.Text().size(), 31741 - 1024 + 1);
}

// A line longer than the window is wide (a deep path without blanks) wraps
// at the window's width: all of it shows, nothing lies beyond a side.
TEST_F(LogWindowTest, ALongLineCanBeReadWhole) {
    CConsoleLogDlg window(&owner_, log);
    ASSERT_TRUE(window.Create());
    window.Window()->resize(400, 300);
    window.Window()->show();
    std::string path = "SYNC: Copied file K:";
    for (int i = 0; i < 20; ++i)
        path += "\\folder" + std::to_string(i);
    window.Receive((path + "\r\n").c_str());
    ProcessGuiEvents();
    auto* edit = window.Window()->findChild<QPlainTextEdit*>();
    const QTextBlock block = edit->document()->firstBlock();
    ASSERT_EQ(block.text().toStdString(), path);
    EXPECT_GT(block.layout()->lineCount(), 1);
    for (int i = 0; i < block.layout()->lineCount(); ++i)
        EXPECT_LE(block.layout()->lineAt(i).naturalTextWidth(), edit->viewport()->width()) << i;
    EXPECT_EQ(edit->horizontalScrollBar()->maximum(), 0);
    window.Window()->hide();
}

// A text larger than the window can hold (a long pending backlog) keeps its
// newest part rather than losing the newest lines.
TEST_F(LogWindowTest, AnOversizedDeliveryKeepsItsNewestPart) {
    CConsoleLogDlg window(&owner_, log);
    window.Create();
    std::string big(40000, 'o');
    big += "newest\r\n";
    window.Receive("old\r\n");
    window.Receive(big.c_str());
    ProcessGuiEvents();
    EXPECT_EQ(window.Text().size(), CConsoleLogDlg::kTextLimit);
    EXPECT_TRUE(window.Text().endsWith("newest\r\n"));
    // Nearly full and a chunk that would not fit after one block: more
    // blocks go, the new text is kept whole.
    window.OnClear();
    window.Receive(std::string(30000, 'a').c_str());
    window.Receive(std::string(5000, 'b').c_str());
    ProcessGuiEvents();
    EXPECT_LE(window.Text().size(), CConsoleLogDlg::kTextLimit);
    EXPECT_TRUE(window.Text().endsWith(QString(5000, 'b')));
}

TEST_F(LogWindowTest, ClearThenTheNextLineStartsAtZero) {
    CConsoleLogDlg window(&owner_, log);
    window.Create();
    log.Write("SYSTEM: first");
    ProcessGuiEvents();
    EXPECT_FALSE(window.Text().isEmpty());
    window.OnClear();
    log.Write("SYSTEM: second");
    ProcessGuiEvents();
    EXPECT_EQ(window.Text().toStdString().substr(20), "SYSTEM: second\r\n");
}

// Lines from several threads arrive whole, and each thread's in order.
TEST_F(LogWindowTest, LinesFromOtherThreadsArriveWholeAndInOrder) {
    CConsoleLogDlg window(&owner_, log);
    window.Create();
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i)
                log.Write("SYNC: thread %d line %d", t, i);
        });
    for (auto& w : writers)
        w.join();
    ProcessGuiEvents();
    const QStringList lines = window.Text().split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 150);
    int next[3] = {0, 0, 0};
    for (const QString& line : lines) {
        const QStringList words = line.mid(20).split(' ');
        ASSERT_EQ(words.size(), 5) << line.toStdString();
        const int t = words[2].toInt();
        EXPECT_EQ(words[4].toInt(), next[t]++);
    }
}

// However fast lines come, the window changes its text a few times, not
// once per line; each received text still counts alone for the dropping of
// the oldest characters, as if it had come by itself.
TEST_F(LogWindowTest, LinesThatComeTogetherChangeTheWindowOnce) {
    CConsoleLogDlg window(&owner_, log);
    window.Create();
    auto* edit = window.Window()->findChild<QPlainTextEdit*>();
    int changes = 0;
    QObject::connect(edit->document(), &QTextDocument::contentsChange,
                     [&changes](int, int, int) { ++changes; });
    std::thread writer([this] {
        for (int i = 0; i < 400; ++i)
            log.Write("SYNC: line %d", i);
    });
    writer.join();
    ProcessGuiEvents();
    EXPECT_LE(changes, 2);
    EXPECT_EQ(window.Text().count("\r\n"), 400);
    EXPECT_EQ(edit->toPlainText().count('\n'), 400);

    window.OnClear();
    const std::string filler(31700, 'f');
    window.Receive(filler.c_str());
    ProcessGuiEvents();
    for (int i = 0; i < 3; ++i)
        window.Receive(std::string(100, char('a' + i)).c_str());
    // One by one: the second text finds 31,800 characters and drops 1,024.
    EXPECT_EQ(window.Text().size(), 31700 + 300 - 1024);
    EXPECT_TRUE(window.Text().endsWith(QString(100, 'c')));
    EXPECT_EQ(edit->toPlainText(), window.Text());
}

// Closing detaches the window; a new one first gets what was written
// meanwhile.
TEST_F(LogWindowTest, ReopenedWindowFirstGetsTheLinesWrittenWhileClosed) {
    auto first = std::make_unique<CConsoleLogDlg>(&owner_, log);
    first->Create();
    owner_.logWindow = first.get();
    log.Write("SYSTEM: before");
    ProcessGuiEvents();
    first->OnClose();
    EXPECT_EQ(owner_.logWindow, nullptr);
    log.Write("SYSTEM: while closed");
    EXPECT_GT(log.PendingBytes(), 0u);
    ProcessGuiEvents();
    first.reset();

    CConsoleLogDlg second(&owner_, log);
    second.Create();
    EXPECT_TRUE(second.Text().isEmpty());
    log.Write("SYSTEM: after");
    ProcessGuiEvents();
    const QStringList lines = second.Text().split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("SYSTEM: while closed"));
    EXPECT_TRUE(lines[1].endsWith("SYSTEM: after"));
}

TEST_F(LogWindowTest, ModuleDumpListsEveryModuleEvenWithoutVersionInformation) {
    CConsoleLogDlg window(&owner_, log);
    window.Create();
    window.SetModuleFolder(root_.path() + "/");
    window.OnSystem();
    ProcessGuiEvents();
    const QStringList lines = window.Text().split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(lines[0].endsWith("\nSYSTEM: Dumping System Modules..."));
    // Program, three extensions and two driver daemons; the missing files
    // give empty names and versions.
    for (int i = 2; i < 7; ++i)
        EXPECT_EQ(lines[i].mid(20).toStdString(), "SYSTEM: Module  Version: ") << i;
}

} // namespace
} // namespace kestrune
