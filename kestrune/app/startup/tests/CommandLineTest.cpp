/*
 * Table tests for the command-line helpers: which kind of start a line asks for, which
 * registration word it carries, and how arguments are joined into one line.
 */
#include "kestrune/app/startup/CommandLine.h"

#include <gtest/gtest.h>

namespace kestrune::startup {
namespace {

// Matching is exact and case-sensitive. Only "-CreateImage" alone makes an image. An empty line,
// or "-Embedding" with or without a following word, makes a full start. Anything else, even
// "-Embedding" with a leading blank, only runs the module.
TEST(ClassifyCommandLine, OnlyTheWholeImageWordMakesAnImage) {
    struct Case {
        const char* line;
        StartKind kind;
    } cases[] = {
        {"-CreateImage", StartKind::CreateImage}, {"-CreateImage x", StartKind::ModuleOnly},
        {"-createimage", StartKind::ModuleOnly},  {"", StartKind::FullStart},
        {"-Embedding", StartKind::FullStart},     {"-Embedding /UnregServer", StartKind::FullStart},
        {"-embedding", StartKind::ModuleOnly},    {" -Embedding", StartKind::ModuleOnly},
        {"/RegServer", StartKind::ModuleOnly},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyCommandLine(c.line), c.kind) << '"' << c.line << '"';
}

// The whole word must follow a hyphen or slash at once, with nothing joined after it. When both
// words appear, the first one found wins, so "-RegServer -UnregServer" gives RegServer.
TEST(ScanRegistrationWord, FindsEitherWordAfterAHyphenOrASlashInAnyCase) {
    struct Case {
        const char* line;
        RegistrationWord word;
    } cases[] = {
        {"/RegServer", RegistrationWord::RegServer},
        {"-regserver", RegistrationWord::RegServer},
        {"-UNREGSERVER", RegistrationWord::UnregServer},
        {"-Embedding /UnregServer", RegistrationWord::UnregServer},
        {"-x\t/RegServer", RegistrationWord::RegServer},
        {"-RegServerX", RegistrationWord::None},
        {"RegServer", RegistrationWord::None},
        {"-Reg Server", RegistrationWord::None},
        {"-CreateImage x", RegistrationWord::None},
        {"", RegistrationWord::None},
        {"-", RegistrationWord::None},
        {"-RegServer -UnregServer", RegistrationWord::RegServer},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScanRegistrationWord(c.line), c.word) << '"' << c.line << '"';
}

TEST(JoinCommandLine, JoinsTheArgumentsWithBlanks) {
    // No arguments give an empty line; arguments are joined with single blanks.
    EXPECT_EQ(JoinCommandLine({}), "");
    EXPECT_EQ(JoinCommandLine({"-Embedding", "/UnregServer"}), "-Embedding /UnregServer");
}

} // namespace
} // namespace kestrune::startup
