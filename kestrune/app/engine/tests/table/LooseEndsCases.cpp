// Names from outside in the log: a phone file whose name holds a line break
// and a terminal escape comes to the drive byte for byte and is deleted from
// both sides, and every log line about it holds the name escaped, on one
// line, with no escape character left. The phone takes no new name with
// control characters: made through the mount, such a file is refused.
#include <string>

#include "kestrune/app/engine/testing/DriveTable.h"

namespace kestrune::testing {
namespace {

const std::string kOdd = "odd\nname\x1b[31m.txt";
const std::string kOddLogged = "X:\\P\\Phone memory\\odd\\nname\\x1b[31m.txt";

void NoRawControlInTheLog(DriveTableTest& t) {
    for (const std::string& line : t.LogLines()) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x07'), std::string::npos) << line;
    }
}

const DriveCase kLooseEnds[] = {
    {.name = "ControlCharactersOfNamesShowEscapedInTheLog",
     .phone = {{kOdd, "from the phone"}, {"keep.txt", "kept"}},
     .steps = {Sh("for f in \"$M\"/odd*; do test \"$(cat \"$f\")\" = 'from the phone'; done"),
               Sh("rm \"$M\"/odd*"),
               ShFails("printf x > \"$M/$(printf 'new\\033]0;title\\007.txt')\"",
                       "Invalid argument")},
     .both = {{"keep.txt", "kept"}},
     .log = {"SYNC: Copied file " + kOddLogged + " from P",
             "DELETE: Deleted odd\\nname\\x1b[31m.txt ("},
     .check = NoRawControlInTheLog},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(LooseEnds, DriveTableTest, ::testing::ValuesIn(kLooseEnds), CaseName);

} // namespace kestrune::testing
