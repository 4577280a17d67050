/*
 * Tests the asynchronous error boxes through a RecordingErrorBoxSink installed as the process-wide
 * sink. It covers a string-table message shown topmost with an error icon, callers that do not
 * wait for boxes to close, text that is copied and cut, no box without a sink, and a throwing sink
 * that does not end the process. Each test installs the sink in SetUp and clears it in TearDown,
 * so the next test does not start with this recorder.
 */
#include "kestrune/core/status/ErrorBox.h"

#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <string>

#include "kestrune/core/status/testing/RecordingErrorBoxSink.h"
#include "platform/win/MessageBox.h"
#include "platform/win/Utf.h"
#include "resources/StringTable.h"

namespace kestrune {
namespace {

class ErrorBoxTest : public ::testing::Test {
protected:
    void SetUp() override { SetErrorBoxSink(sink); }
    void TearDown() override { SetErrorBoxSink(nullptr); }
    std::shared_ptr<testing::RecordingErrorBoxSink> sink =
        std::make_shared<testing::RecordingErrorBoxSink>();
};

TEST_F(ErrorBoxTest, StringTableMessageInATopmostErrorBox) {
    ShowErrorMessageAsync(ids::IDS_MOBILE_MEMORY_LOW);
    // Waiting for the close also proves the box was recorded, because ShowErrorBox records the box
    // before it counts the close.
    ASSERT_TRUE(sink->WaitForClosed(1));
    const auto boxes = sink->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Kestrune");
    EXPECT_EQ(boxes[0].text,
              "Insufficient Memory on mobile side to complete the requested operation");
    EXPECT_EQ(boxes[0].style, MB_TOPMOST | MB_ICONERROR);
}

TEST_F(ErrorBoxTest, OpenBoxesDoNotHoldUpTheCaller) {
    sink->Hold(); // boxes stay open, as modal boxes do until closed
    ShowErrorMessageAsync(ids::IDS_MOBILE_MEMORY_LOW);
    ShowErrorMessageAsync(ids::IDS_MOBILE_MEMORY_LOW);
    // Both calls returned while neither box was closed, and both are open.
    ASSERT_TRUE(sink->WaitForOpened(2));
    // A zero time-out checks the count once without waiting: while the sink is held, no box may
    // have closed.
    EXPECT_FALSE(sink->WaitForClosed(1, std::chrono::milliseconds(0)));
    sink->Release();
    EXPECT_TRUE(sink->WaitForClosed(2));
}

TEST_F(ErrorBoxTest, EachTextIsCopiedAndCut) {
    sink->Hold();
    std::string text = "first";
    ShowErrorTextAsync(text.c_str());
    text = "second";
    ShowErrorTextAsync(text.c_str());
    const std::string longText(1500, 'x');
    ShowErrorTextAsync(longText.c_str());
    // A null text shows no box, which is why only three boxes are waited for and recorded after
    // four calls.
    ShowErrorTextAsync(nullptr);
    ASSERT_TRUE(sink->WaitForOpened(3));
    sink->Release();
    ASSERT_TRUE(sink->WaitForClosed(3));
    std::multiset<std::string> texts;
    for (const auto& b : sink->Boxes())
        texts.insert(b.text);
    // "second" arrives even though the buffer was overwritten right after the first call, so each
    // call copies its text. The 1500-character text arrives cut to 1023 characters.
    EXPECT_EQ(texts, (std::multiset<std::string>{"first", "second", std::string(1023, 'x')}));
}

TEST_F(ErrorBoxTest, NoSinkShowsNothing) {
    SetErrorBoxSink(nullptr);
    ShowErrorMessageAsync(ids::IDS_MOBILE_MEMORY_LOW);
    ShowErrorTextAsync("x");
    // Null replaced the fixture's sink before the calls, so the recorder stays empty.
    EXPECT_TRUE(sink->Boxes().empty());
}

// A sink that fails: the box thread ends quietly and the process goes on.
class ThrowingSink : public IErrorBoxSink {
public:
    void ShowErrorBox(const std::string&, const std::string&, DWORD) override {
        // Records an empty box before throwing, so the test can tell the sink was reached. The
        // recorder is never held, so the box counts as closed at once.
        inner->ShowErrorBox("", "", 0);
        throw std::runtime_error("no display");
    }
    std::shared_ptr<testing::RecordingErrorBoxSink> inner =
        std::make_shared<testing::RecordingErrorBoxSink>();
};

TEST_F(ErrorBoxTest, FailingSinkDoesNotEndTheProcess) {
    auto throwing = std::make_shared<ThrowingSink>();
    SetErrorBoxSink(throwing);
    ShowErrorTextAsync("x");
    // Reaching this check at all shows that the exception thrown on the box thread did not
    // terminate the process.
    EXPECT_TRUE(throwing->inner->WaitForClosed(1));
}

} // namespace
} // namespace kestrune
