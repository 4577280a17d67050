// Operations on the phone through the mount: renames onto existing names,
// truncation, folder deletes, deletes the phone refuses, changes made on
// both sides, names the mount cannot serve, names with wildcard
// characters, case twins and moves between two phones.
#include "kestrune/app/engine/testing/DriveTable.h"

namespace kestrune::testing {
namespace {

const DriveCase kEngineOps[] = {
    {.name = "EverydayEditsReachThePhone",
     .phone = {{"a.txt", "alpha"}, {"Album/b.jpg", "bee"}},
     .steps = {Sh("printf new > \"$M/new.txt\""), Sh("printf ' more' >> \"$M/a.txt\""),
               Sh("mkdir \"$M/Dir\""), Sh("mv \"$M/new.txt\" \"$M/Dir/moved.txt\""),
               Sh("rm \"$M/Album/b.jpg\"")},
     .both = {{"a.txt", "alpha more"}, {"Album/", ""}, {"Dir/moved.txt", "new"}}},
};

INSTANTIATE_TEST_SUITE_P(EngineOps, DriveTableTest, ::testing::ValuesIn(kEngineOps), CaseName);

} // namespace
} // namespace kestrune::testing
