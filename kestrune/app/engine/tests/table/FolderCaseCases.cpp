// A folder renamed on the drive to the same name in other letter case
// ("photos" to "Photos"): the phone holds one name for both spellings, so
// the folder cannot be copied into its new spelling beside the old one. It
// is renamed whole on both sides, whatever it holds.
#include <string>

#include "kestrune/app/engine/testing/DriveTable.h"

namespace kestrune::testing {
namespace {

const DriveCase kFolderCase[] = {
    // Proj holds folders only (a copy into itself would find them all
    // there, and the old spelling's removal would take them); Sub holds a
    // file.
    {.name = "AFolderRenamedInOtherLetterCaseKeepsItsTree",
     .phone = {{"Proj/a/b/", ""}, {"Proj/c/", ""}, {"Sub/s.txt", "sub"}, {"Sub/In/t.txt", "t"}},
     .steps = {Sh("mv \"$M/Proj\" \"$M/PROJ\""), Sh("mv \"$M/Sub\" \"$M/SUB\""), Reopen()},
     .both = {{"PROJ/a/b/", ""}, {"PROJ/c/", ""}, {"SUB/s.txt", "sub"}, {"SUB/In/t.txt", "t"}}},

    // The copy into the new spelling breaks off (the phone refuses the
    // third file written): the tree goes back under its old name, whole,
    // and the drive keeps that name too.
    {.name = "AFolderCaseRenameThatBreaksOffKeepsTheOldName",
     .phone = {{"Sub/s.txt", "sub"}, {"Sub/In/t.txt", "t"}},
     .steps = {Faults("fail CONAWriteFile nth=3 times=1\n"),
               ShFails("mv \"$M/Sub\" \"$M/SUB\"", "Input/output error"), Faults(""), Reopen()},
     .both = {{"Sub/s.txt", "sub"}, {"Sub/In/t.txt", "t"}},
     .log = {"RENAME: \\\\C:\\Sub was not renamed to SUB; it stays whole on the phone."}},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(FolderCase, DriveTableTest, ::testing::ValuesIn(kFolderCase), CaseName);

} // namespace kestrune::testing
