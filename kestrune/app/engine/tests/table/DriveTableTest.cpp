// The one parameterised test of the drive's end-to-end table: every case of
// every source file in this folder runs through it (testing/DriveTable.h).
#include "kestrune/app/engine/testing/DriveTable.h"

namespace kestrune::testing {

TEST_P(DriveTableTest, Case) {
    RunCase(GetParam());
}

// A source file of the target may hold no cases while its stream works.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DriveTableTest);

} // namespace kestrune::testing
