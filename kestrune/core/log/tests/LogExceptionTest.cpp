/*
 * Runs LogCurrentException inside a catch block against the process-wide log. It checks the single
 * ERRORX line for a std::exception and for a thrown int.
 */
#include "kestrune/core/log/LogException.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kestrune/core/log/CApplicationLog.h"

namespace kestrune {
namespace {

class Capture : public ILogReceiver {
public:
    void Receive(const char* text) override { text_ += text; }
    std::string text_;
};

template <typename Throw> std::string Caught(const char* where, Throw thrower) {
    CApplicationLog& log = CApplicationLog::Instance();
    Capture capture;
    log.Enable(TRUE);
    log.SetReceiver(&capture);
    // Text the singleton held from earlier is handed over before "start", so clearing here leaves
    // only what the catch block writes.
    log.Write("start");
    capture.text_.clear();
    try {
        thrower();
    } catch (...) {
        LogCurrentException(where);
    }
    log.SetReceiver(nullptr);
    log.Enable(FALSE);
    return capture.text_;
}

TEST(LogCurrentException, OneErrorLineWithWhereAndWhat) {
    const std::string standard =
        Caught("RequestLoop", [] { throw std::runtime_error("pass failed %s"); });
    EXPECT_NE(standard.find("ERRORX: RequestLoop: pass failed %s\r\n"), std::string::npos)
        << standard;
    // find equal to rfind means exactly one ERRORX line.
    EXPECT_EQ(standard.find("ERRORX"), standard.rfind("ERRORX"));

    const std::string other = Caught("Shutdown", [] { throw 42; });
    EXPECT_NE(other.find("ERRORX: Shutdown\r\n"), std::string::npos) << other;
}

} // namespace
} // namespace kestrune
