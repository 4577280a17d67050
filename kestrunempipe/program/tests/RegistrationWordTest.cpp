// kestrunempipe's registration words on its command line.
#include "kestrunempipe/program/MailFeedProgram.h"

#include <gtest/gtest.h>

namespace kestrune::mpipe {
namespace {

TEST(RegistrationWord, FoundAfterADashOrSlashInAnyCase) {
    using W = RegistrationWord;
    // Each case pairs a command line with the word ScanRegistrationWord must find. A word counts
    // only after a leading dash or slash (a doubled dash counts too), in any case, and it must
    // match whole, so a bare "RegServer" and "-RegServerX" both give None.
    const struct {
        std::vector<std::string> args;
        W word;
    } cases[] = {
        {{}, W::None},
        {{"-Embedding"}, W::None},
        {{"/RegServer"}, W::RegServer},
        {{"-regserver"}, W::RegServer},
        {{"-UNREGSERVER"}, W::UnregServer},
        {{"-Embedding", "/UnregServer"}, W::UnregServer},
        {{"x -RegServer"}, W::RegServer},
        {{"RegServer"}, W::None},
        {{"-RegServerX"}, W::None},
        {{"--RegServer"}, W::RegServer},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        // Puts the joined arguments in any failure message so the failing case can be told apart.
        SCOPED_TRACE(joined);
        EXPECT_EQ(ScanRegistrationWord(c.args), c.word);
    }
}

} // namespace
} // namespace kestrune::mpipe
