/*
 * Tests drive separate CApplicationLog objects, each with its clock fixed at kMarch5 so every
 * stamp is known, through a Recorder that keeps each text handed to Receive as one entry. Together
 * they cover the enable switch, holding lines until the next Write after attaching, the local-time
 * stamp, the 1001-unit cut, escaping of argument text, the pending bound, receivers that write or
 * detach from inside Receive, and concurrent writers against a toggled receiver.
 */
#include "kestrune/core/log/CApplicationLog.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Utf.h"

namespace kestrune {
namespace {

// 5 March 2008, 09:07:05 UTC.
constexpr std::time_t kMarch5 = 1204708025;
constexpr const char* kStamp = "05.03.2008 09:07:05 ";

class Recorder : public ILogReceiver {
public:
    void Receive(const char* text) override { calls.emplace_back(text); }
    std::vector<std::string> calls;
};

class CApplicationLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With TZ at UTC0 local time equals UTC, so the fixed clock prints as kStamp; tzset makes
        // localtime_r see the change.
        setenv("TZ", "UTC0", 1);
        tzset();
        log.SetClock([] { return kMarch5; });
    }
    CApplicationLog log;
    Recorder rec;
};

// Each expected line is the 20-byte stamp, the message and "\r\n", as WriteV builds it.
std::string Line(const std::string& msg) {
    return kStamp + msg + "\r\n";
}

TEST_F(CApplicationLogTest, LinesWhileOffAreLost) {
    log.SetReceiver(&rec);
    // While disabled, WriteV returns before formatting, so this line is neither delivered nor
    // held.
    log.Write("SYSTEM: %s", "dropped");
    log.Enable(TRUE);
    log.Write("SYSTEM: %d", 1);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0], Line("SYSTEM: 1"));
    EXPECT_TRUE(log.IsEnabled());
}

TEST_F(CApplicationLogTest, PendingLinesAreHandedOverOnceByTheNextWrite) {
    log.Enable(TRUE);
    log.Write("a");
    log.Write("b");
    log.Write("c");
    log.SetReceiver(&rec);
    EXPECT_TRUE(rec.calls.empty()) << "attaching alone delivers nothing";
    // This Write first hands a, b and c over as one text, then its own line in a second call.
    log.Write("d");
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0], Line("a") + Line("b") + Line("c"));
    EXPECT_EQ(rec.calls[1], Line("d"));
    EXPECT_EQ(log.PendingBytes(), 0u);

    // Detached and attached again: the lines in between come in one text.
    log.SetReceiver(nullptr);
    log.Write("e");
    log.Write("f");
    log.SetReceiver(&rec);
    log.Write("g");
    ASSERT_EQ(rec.calls.size(), 4u);
    EXPECT_EQ(rec.calls[2], Line("e") + Line("f"));
    EXPECT_EQ(rec.calls[3], Line("g"));
}

TEST_F(CApplicationLogTest, StampIsLocalTimeDayFirst) {
    // CET-1 puts local time one hour ahead of UTC, so 09:07:05 UTC shows as 10:07:05.
    setenv("TZ", "CET-1", 1);
    tzset();
    log.Enable(TRUE);
    log.SetReceiver(&rec);
    log.Write("x");
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0], "05.03.2008 10:07:05 x\r\n");
}

TEST_F(CApplicationLogTest, MessageIsCutAt1001Utf16Units) {
    log.Enable(TRUE);
    log.SetReceiver(&rec);
    struct Case {
        std::string message;
        std::string kept;
    };
    const std::string e3 = "\xE2\x82\xAC";     // one unit, three bytes
    const std::string e4 = "\xF0\x9F\x98\x80"; // two units (a surrogate pair)
    // Expected cuts: 1001 units are kept whole; 1500 are cut to 1001; 1000 plus a pair would reach
    // 1002, so the pair goes; 999 plus the pair is exactly 1001, so only z goes; 1200 three-byte
    // one-unit characters keep 1001 of them (3003 bytes).
    const Case cases[] = {
        {std::string(1001, 'm'), std::string(1001, 'm')},
        {std::string(1500, 'm'), std::string(1001, 'm')},
        {std::string(1000, 'm') + e4, std::string(1000, 'm')}, // pair never split
        {std::string(999, 'm') + e4 + "z", std::string(999, 'm') + e4},
        {[&] {
             std::string s;
             for (int i = 0; i < 1200; ++i)
                 s += e3;
             return s;
         }(),
         [&] {
             std::string s;
             for (int i = 0; i < 1001; ++i)
                 s += e3;
             return s;
         }()},
    };
    for (const auto& c : cases) {
        rec.calls.clear();
        log.Write("%s", c.message.c_str());
        ASSERT_EQ(rec.calls.size(), 1u);
        EXPECT_EQ(rec.calls[0], Line(c.kept));
        // 20 stamp units, at most 1001 message units and 2 for "\r\n" add up to 1023,
        // kMaxLineUnits.
        EXPECT_LE(Utf16Length(rec.calls[0]), CApplicationLog::kMaxLineUnits);
    }
}

TEST_F(CApplicationLogTest, OutsideTextIsNeverTheFormat) {
    log.Enable(TRUE);
    log.SetReceiver(&rec);
    const char* name = "100%s %n.jpg";
    log.Write("CREATE: %s", name);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0], Line("CREATE: 100%s %n.jpg"));
}

// A phone's name with a line break and a terminal escape cannot forge a
// second line or recolour the terminal that shows the log; the program's own
// format keeps its line break.
TEST_F(CApplicationLogTest, ControlCharactersOfOutsideTextAreEscaped) {
    log.Enable(TRUE);
    log.SetReceiver(&rec);
    const std::string raw = "My\nPhone\x1b[31m\r\n05.03.2008 09:07:05 ERROR: forged";
    log.Write("CONNECT: Connected to %s, exploring mobile memory...", raw.c_str());
    // This "\n" is part of the format, not of an argument, so it stays unescaped.
    log.Write("\nSYSTEM: %s", "Dumping");
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0], Line("CONNECT: Connected to My\\nPhone\\x1b[31m\\r\\n05.03.2008 "
                                 "09:07:05 ERROR: forged, exploring mobile memory..."));
    EXPECT_EQ(rec.calls[1], Line("\nSYSTEM: Dumping"));
}

TEST_F(CApplicationLogTest, PendingTextIsBoundedDroppingTheOldest) {
    log.Enable(TRUE);
    const std::string chunk(1000, 'p');
    // 4194 + 500 = 4694 lines. Each message (six digits, a space, 1000 bytes) is cut to 1001
    // units, so each held line is 20 + 1001 + 2 = 1023 bytes. 4100 lines (4194300 bytes) fit under
    // 4194304, so the 594 oldest are dropped.
    const int lines = static_cast<int>(CApplicationLog::kMaxPendingBytes / 1000) + 500;
    for (int i = 0; i < lines; ++i)
        log.Write("%06d %s", i, chunk.c_str());
    EXPECT_LE(log.PendingBytes(), CApplicationLog::kMaxPendingBytes);
    log.SetReceiver(&rec);
    log.Write("last");
    ASSERT_EQ(rec.calls.size(), 2u);
    const std::string& held = rec.calls[0];
    EXPECT_LE(held.size(), CApplicationLog::kMaxPendingBytes);
    // Whole lines only, the newest kept, the oldest gone.
    EXPECT_EQ(held.substr(0, 20), kStamp);
    EXPECT_EQ(held.substr(held.size() - 2), "\r\n");
    // The first line written, numbered 000000, is among the dropped ones; the newest, numbered
    // lines - 1, must still be held.
    EXPECT_EQ(held.find(std::string(kStamp) + "000000 "), std::string::npos);
    char newest[32];
    std::snprintf(newest, sizeof newest, "%s%06d ", kStamp, lines - 1);
    EXPECT_NE(held.find(newest), std::string::npos);
}

// A receiver that writes to the log from inside Receive (a fault): the
// nested line is dropped instead of dead-locking or recursing.
class Echo : public ILogReceiver {
public:
    explicit Echo(CApplicationLog& l) : log(l) {}
    void Receive(const char* text) override {
        calls.emplace_back(text);
        log.Write("nested");
    }
    CApplicationLog& log;
    std::vector<std::string> calls;
};

TEST_F(CApplicationLogTest, WritesFromInsideReceiveAreDropped) {
    Echo echo(log);
    log.Enable(TRUE);
    log.SetReceiver(&echo);
    // The nested Write in Receive finds t_inReceive set and returns before taking the lock, so it
    // is neither delivered nor held.
    log.Write("one");
    log.Write("two");
    ASSERT_EQ(echo.calls.size(), 2u);
    EXPECT_EQ(echo.calls[1], Line("two"));
    EXPECT_EQ(log.PendingBytes(), 0u);
}

// A receiver that detaches itself while taking the held text: the new line
// is kept for the next receiver instead of going to a detached one.
class Detacher : public ILogReceiver {
public:
    explicit Detacher(CApplicationLog& l) : log(l) {}
    void Receive(const char* text) override {
        calls.emplace_back(text);
        log.SetReceiver(nullptr);
    }
    CApplicationLog& log;
    std::vector<std::string> calls;
};

TEST_F(CApplicationLogTest, ReceiverDetachingItselfKeepsTheNewLine) {
    Detacher d(log);
    log.Enable(TRUE);
    log.Write("held");
    log.SetReceiver(&d);
    // The held line goes to d, which detaches inside Receive; Deliver then finds no receiver and
    // holds "new" instead.
    log.Write("new");
    ASSERT_EQ(d.calls.size(), 1u);
    EXPECT_EQ(d.calls[0], Line("held"));
    log.SetReceiver(&rec);
    // The held "new" arrives first, then "after", as two separate calls.
    log.Write("after");
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0], Line("new"));
}

TEST_F(CApplicationLogTest, UnformattableStampLeavesItEmpty) {
    // localtime_r cannot break down a time this large, so FormatStamp returns an empty stamp and
    // the line is the bare message.
    log.SetClock([] { return static_cast<std::time_t>(INT64_MAX); });
    log.Enable(TRUE);
    log.SetReceiver(&rec);
    log.Write("msg");
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0], "msg\r\n");
}

TEST_F(CApplicationLogTest, ConcurrentWritersAndReattachDeliverEveryLineOnceInOrder) {
    // Joins every delivered text and checks each writer's lines arrive once
    // and in the order that writer wrote them.
    class Collect : public ILogReceiver {
    public:
        void Receive(const char* text) override { all += text; }
        std::string all;
    } collect;
    log.Enable(TRUE);
    constexpr int kWriters = 4, kLines = 2000;
    std::atomic<bool> stop{false};
    std::thread toggler([&] {
        while (!stop.load()) {
            // An attach only shows on the next Write, and each Write delivers held text before its
            // own line under one lock, so no line should be lost or reordered whatever the timing.
            log.SetReceiver(&collect);
            std::this_thread::yield();
            log.SetReceiver(nullptr);
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kLines; ++i)
                log.Write("w%d %d", w, i);
        });
    for (auto& t : writers)
        t.join();
    stop = true;
    toggler.join();
    log.SetReceiver(&collect);
    // Flushes whatever was held after the toggler last detached.
    log.Write("end");

    std::vector<int> next(kWriters, 0);
    std::size_t pos = 0;
    int lines = 0;
    while (pos < collect.all.size()) {
        const auto eol = collect.all.find("\r\n", pos);
        ASSERT_NE(eol, std::string::npos);
        // Skips the 20-byte stamp; sscanf then checks that each writer's indexes arrive one after
        // another.
        const std::string msg = collect.all.substr(pos + 20, eol - pos - 20);
        pos = eol + 2;
        ++lines;
        if (msg == "end")
            continue;
        int w = -1, i = -1;
        ASSERT_EQ(std::sscanf(msg.c_str(), "w%d %d", &w, &i), 2) << msg;
        ASSERT_EQ(i, next[w]) << "writer " << w;
        ++next[w];
    }
    // 4 writers × 2000 lines plus "end". At about 29 bytes a line, all 8000 stay far below
    // kMaxPendingBytes, so nothing is dropped.
    EXPECT_EQ(lines, kWriters * kLines + 1);
}

// Tests above use their own objects, so nothing in this file enables the process-wide log.
TEST(CApplicationLogInstance, IsOneObjectOffAtFirst) {
    CApplicationLog& a = CApplicationLog::Instance();
    EXPECT_EQ(&a, &CApplicationLog::Instance());
    EXPECT_FALSE(a.IsEnabled());
}

} // namespace
} // namespace kestrune
