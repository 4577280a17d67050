// The phone's memory runs full while a tree is copied onto the drive: the
// copy program is told ("No space left on device") for each file that did
// not reach the phone, the drive keeps that file marked failed, and the
// files that fit are on both sides.
#include <string>

#include "kestrune/app/engine/testing/DriveTable.h"

namespace kestrune::testing {
namespace {

const DriveCase kFullPhone[] = {
    {.name = "ACopyOntoAFullPhoneFailsForWhatDidNotFit",
     .steps = {Sh("S=\"$KESTRUNE_ROOT/work/src\" && mkdir -p \"$S\" && printf a > \"$S/a.txt\" "
                  "&& head -c 100 /dev/zero > \"$S/b.bin\" && printf c > \"$S/c.txt\""),
               Faults("memory-full-at 50\n"),
               ShFails("cp -r \"$KESTRUNE_ROOT/work/src\" \"$M/copy\"", "No space left on device"),
               Faults("")},
     .both = {{"copy/a.txt", "a"}, {"copy/c.txt", "c"}},
     .driveOnly = {{"copy/b.bin", std::string(100, '\0')}},
     .log = {"Insufficient Memory on mobile side"}},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(FullPhone, DriveTableTest, ::testing::ValuesIn(kFullPhone), CaseName);

} // namespace kestrune::testing
