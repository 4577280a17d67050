// kestrune's command line: which lines print the usage, and how.
#include "kestrune/app/program/ProgramUsage.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune::program {
namespace {

// Help words alone, such as "--help", ask for the usage. Start or registration words alone ask for
// none. An extra word after them, as in "--help me" or "-CreateImage now", makes the line Unknown.
// A line that begins with "-Embedding" stays a full start even with "--help" after it.
TEST(ProgramUsageTest, HelpAndLinesThatStartNothingGetTheUsage) {
    const struct {
        std::string line;
        UsageRequest request;
    } cases[] = {
        {"--help", UsageRequest::Help},
        {"-h", UsageRequest::Help},
        {"/?", UsageRequest::Help},
        {"", UsageRequest::None},
        {"-Embedding", UsageRequest::None},
        {"-Embedding --help", UsageRequest::None}, // a full start, as the bus starts it
        {"-CreateImage", UsageRequest::None},
        {"/RegServer", UsageRequest::None},
        {"-unregserver", UsageRequest::None},
        {"--version", UsageRequest::Unknown},
        {"-CreateImage now", UsageRequest::Unknown},
        {"--help me", UsageRequest::Unknown},
        {"somefile", UsageRequest::Unknown},
    };
    // The message quotes the line, so a failing empty line shows as "".
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyUsage(c.line), c.request) << "\"" << c.line << "\"";
    const std::string usage = KestruneUsage();
    // rfind from position 0 can only match at the start, so this checks that the usage begins with
    // this text.
    EXPECT_EQ(usage.rfind("Usage: kestrune ", 0), 0u);
    for (const char* word : {"-Embedding", "-CreateImage", "/RegServer", "/UnregServer", "--help"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
}

} // namespace
} // namespace kestrune::program
