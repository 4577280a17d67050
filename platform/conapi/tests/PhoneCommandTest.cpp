/*
 * Runs the phone command-line tool in-process against a fresh temporary root. It checks both the
 * exit codes and the phone files written, reading them back through PhoneStore. Exit code 0 means
 * done. Code 1 is a refusal such as an existing serial, an unknown phone or a name with a line
 * break. Code 2 is a malformed command line, and a refused command leaves the store as it was.
 * ParseSize, the size reader used by --drive, is tested on its own.
 */
#include "platform/conapi/cli/PhoneCommand.h"
#include "platform/conapi/sim/PhoneStore.h"

#include "platform/paths/Locations.h"
#include "platform/paths/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kestrune::conasim {
namespace {

class PhoneCommand : public ::testing::Test {
protected:
    int Run(const std::vector<std::string>& args) {
        // Both streams are cleared first, so each check sees only the output of this one run.
        out_.str("");
        err_.str("");
        return RunPhoneCommand(args, out_, err_);
    }
    paths::testing::TempRoot root_;
    std::ostringstream out_, err_;
};

TEST_F(PhoneCommand, CreateAttachDetachAndList) {
    // Sizes take a K, M or G suffix, and the label is passed with its surrounding spaces.
    ASSERT_EQ(Run({"create", "3561-01", "--name", "My Phone", "--drive", "C:", "Phone memory", "8M",
                   "--drive", "E:", " Memory card ", "1G"}),
              0)
        << err_.str();
    ASSERT_EQ(Run({"create", "X2", "--name", "Plain"}), 0);
    const auto c = ReadDevice("3561-01");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->friendlyName, "My Phone");
    ASSERT_EQ(c->drives.size(), 2u);
    EXPECT_EQ(c->drives[1].label, " Memory card "); // spaces kept for the phone to report
    EXPECT_EQ(c->drives[1].capacity, 1ull << 30);
    // Without --drive, a phone gets one C: drive named Phone memory of 67108864 bytes (64M).
    EXPECT_EQ(ReadDevice("X2")->drives.size(), 1u); // a default memory

    EXPECT_EQ(Run({"attach", "3561-01"}), 0);
    EXPECT_TRUE(IsAttached("3561-01"));
    EXPECT_EQ(Run({"list"}), 0);
    // list prints one line per phone, then one indented line per drive with its label quoted and
    // its used and total bytes.
    EXPECT_EQ(out_.str(), "3561-01  attached  \"My Phone\"  Simulated phone\n"
                          "    C:  \"Phone memory\"  used 0 of 8388608 bytes\n"
                          "    E:  \" Memory card \"  used 0 of 1073741824 bytes\n"
                          "X2  detached  \"Plain\"  Simulated phone\n"
                          "    C:  \"Phone memory\"  used 0 of 67108864 bytes\n");
    EXPECT_EQ(Run({"detach", "3561-01"}), 0);
    EXPECT_FALSE(IsAttached("3561-01"));
    EXPECT_EQ(Run({"detach", "3561-01"}), 0); // already detached: fine
}

TEST_F(PhoneCommand, RefusesBadInputAndChangesNothing) {
    ASSERT_EQ(Run({"create", "P1", "--name", "One"}), 0);
    EXPECT_EQ(Run({"create", "P1", "--name", "Again"}), 1);
    EXPECT_EQ(ReadDevice("P1")->friendlyName, "One");
    // Refused serials: path pieces, a leading dot, empty, a space, and the word faults.
    for (const std::string serial : {"../evil", "a/b", ".hidden", "", "faults", "x y"}) {
        EXPECT_NE(Run({"create", serial, "--name", "N"}), 0) << serial;
    }
    EXPECT_EQ(ListSerials(), std::vector<std::string>{"P1"});
    struct stat st;
    // No folder named evil appears in the data folder after the ../evil attempt.
    EXPECT_NE(stat((root_.path() + "/data/evil").c_str(), &st), 0);
    // Code 2 for a drive letter not written as one letter and a colon, for a size that does not
    // parse, and for the same letter twice in either case.
    EXPECT_EQ(Run({"create", "P2", "--name", "N", "--drive", "CC", "x", "1M"}), 2);
    EXPECT_EQ(Run({"create", "P2", "--name", "N", "--drive", "C:", "x", "lots"}), 2);
    EXPECT_EQ(
        Run({"create", "P2", "--name", "N", "--drive", "C:", "a", "1", "--drive", "c:", "b", "1"}),
        2);
    // A name with a line break is refused with 1, unlike the usage errors.
    EXPECT_EQ(Run({"create", "P2", "--name", "two\nlines"}), 1);
    EXPECT_EQ(Run({"create", "P2"}), 2); // the name is required
    // Repeating --name or --model is a usage error.
    EXPECT_EQ(Run({"create", "P2", "--name", "A", "--name", "B"}), 2);
    EXPECT_EQ(Run({"create", "P2", "--name", "A", "--model", "M", "--model", "N"}), 2);
    EXPECT_EQ(Run({"attach", "nobody"}), 1);
    EXPECT_EQ(Run({"frobnicate"}), 2);
    EXPECT_EQ(Run({}), 2);
}

TEST_F(PhoneCommand, FaultRulesAreCheckedThenAppendedAndCleared) {
    ASSERT_EQ(Run({"create", "P1", "--name", "One"}), 0);
    // Each argument after the serial is one rule line, appended to the phone's faults file.
    EXPECT_EQ(Run({"fault", "P1", "disconnect-at 100", "fail CONAOpenFS times=2"}), 0);
    EXPECT_EQ(Run({"fault", "P1", "explode"}), 2);
    // One bad line inside a multi-line argument refuses the whole command, so ignore-cancel is not
    // appended, as the file text below confirms.
    EXPECT_EQ(Run({"fault", "P1", "ignore-cancel\nexplode"}), 2);
    // --global writes the shared faults file instead of a phone's.
    EXPECT_EQ(Run({"fault", "--global", "fail CONAOpenDM"}), 0);
    EXPECT_EQ(Run({"fault", "nobody", "ignore-cancel"}), 1);
    std::ifstream in(PhoneFaultsPath("P1"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "disconnect-at 100\nfail CONAOpenFS times=2\n");
    EXPECT_EQ(Run({"clear-faults", "P1"}), 0);
    // Clearing twice is fine, and the stat checks show that clearing removes the files.
    EXPECT_EQ(Run({"clear-faults", "P1"}), 0);
    EXPECT_EQ(Run({"clear-faults", "--global"}), 0);
    struct stat st;
    EXPECT_NE(stat(PhoneFaultsPath("P1").c_str(), &st), 0);
    EXPECT_NE(stat(GlobalFaultsPath().c_str(), &st), 0);
}

TEST(PhoneSize, ParsesPlainAndSuffixedSizes) {
    // K, M and G multiply by 1024, 1024² and 1024³ in either case, so 10m is 10 × 1048576 =
    // 10485760. Fractions, signs, bare suffixes and T are refused. 8589934591G is 2^63 − 2^30.
    // 17179869184G is 2^34 × 2^30 = 2^64, which wraps to 0 in 64 bits and is refused.
    struct Case {
        const char* text;
        bool ok;
        std::uint64_t bytes;
    } cases[] = {{"0", true, 0},
                 {"123", true, 123},
                 {"64K", true, 65536},
                 {"10m", true, 10485760},
                 {"2G", true, 2147483648ull},
                 {"", false, 0},
                 {"K", false, 0},
                 {"1.5M", false, 0},
                 {"-1", false, 0},
                 {"12T", false, 0},
                 {"8589934591G", true, 9223372035781033984ull},
                 // Sizes past the 19 digits the phone's file keeps, one of them
                 // wrapping around to 0 ("unlimited").
                 {"17179869184G", false, 0},
                 {"99999999999999G", false, 0},
                 {"9999999999G", false, 0}};
    for (const auto& c : cases) {
        // b starts at 99, so a successful parse that never wrote it would show up.
        std::uint64_t b = 99;
        EXPECT_EQ(ParseSize(c.text, &b), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(b, c.bytes) << c.text;
        }
    }
}

} // namespace
} // namespace kestrune::conasim
