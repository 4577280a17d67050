// A folder renamed or moved on the phone by copying its tree never loses a
// file: a listing that breaks off is an error, not the end of the folder; the
// old tree goes only once every item arrived whole; otherwise the phone keeps
// it whole, the part of the copy that arrived goes again, the user's call
// fails with EIO and the log names the item.
#include "kestrune/app/engine/testing/DriveTable.h"

namespace kestrune::testing {
namespace {

const Tree kDir = {{"Dir/a.txt", "alpha"},
                   {"Dir/b.txt", "beta"},
                   {"Dir/c.txt", "gamma"},
                   {"Dir/Sub/s.txt", "sub"},
                   {"Other/o.txt", "other"}};

const DriveCase kTreeMoves[] = {
    // Issue case: the phone's listing fails after one entry while reads
    // stall; before, b, c and Sub/s.txt were deleted everywhere.
    {.name = "ARenameCutShortByAListingErrorKeepsTheFolder",
     .phone = kDir,
     .steps = {Faults("list-error-after 1\nstall CONAReadFile seconds=1\n"),
               ShFails("mv \"$M/Dir\" \"$M/Dir2\"", "Input/output error"), Faults(""), Reopen()},
     .both = kDir,
     .log = {"RENAME: The listing of \\\\C:\\Dir broke off",
             "\\\\C:\\Dir stays whole on the phone"}},

    // A file that cannot be written to the new place: the move is refused
    // and what arrived of the copy is removed.
    {.name = "AMoveWhoseFileDoesNotArriveLeavesNoPartialCopy",
     .phone = kDir,
     .steps = {Faults("fail CONAWriteFile path=*Other*b.txt\n"),
               ShFails("mv \"$M/Dir\" \"$M/Other/\"", "Input/output error"), Faults(""), Reopen(),
               Reopen("Other")},
     .both = kDir,
     .log = {"\\\\C:\\Dir\\b.txt did not arrive; \\\\C:\\Dir stays whole on the phone"}},

    // A file deep in the tree that cannot be read: the same for a rename.
    {.name = "ARenameWhoseDeepFileDoesNotArriveKeepsTheFolder",
     .phone = kDir,
     .steps = {Faults("fail CONAReadFile path=*Sub*s.txt\n"),
               ShFails("mv \"$M/Dir\" \"$M/Dir2\"", "Input/output error"), Faults(""), Reopen()},
     .both = kDir,
     .log = {"\\\\C:\\Dir\\Sub\\s.txt did not arrive"}},
};

INSTANTIATE_TEST_SUITE_P(TreeMoves, DriveTableTest, ::testing::ValuesIn(kTreeMoves), CaseName);

} // namespace
} // namespace kestrune::testing
