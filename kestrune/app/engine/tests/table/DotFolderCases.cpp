// A folder whose name ends in "." is never listed from the phone onto the
// drive: made or renamed so on the drive it would stay there alone, and
// every listing would make it again on the phone. Such a folder name is
// refused ("Invalid argument"); a file may end in ".".
#include <string>

#include "kestrune/app/engine/testing/DriveTable.h"

namespace kestrune::testing {
namespace {

const DriveCase kDotFolders[] = {
    {.name = "AFolderNameEndingInADotIsRefused",
     .phone = {{"Dir/a.txt", "a"}},
     .steps = {ShFails("mkdir \"$M/Misc.\"", "Invalid argument"),
               ShFails("python3 -c 'import os, sys; os.rename(sys.argv[1], sys.argv[2])' "
                       "\"$M/Dir\" \"$M/Dir.\"",
                       "Invalid argument"),
               Sh("printf n > \"$M/notes.\""), Reopen()},
     .both = {{"Dir/a.txt", "a"}, {"notes.", "n"}},
     .log = {"CREATE: \"Misc.\" is refused", "RENAME: \"Dir.\" is refused"}},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(DotFolders, DriveTableTest, ::testing::ValuesIn(kDotFolders), CaseName);

} // namespace kestrune::testing
