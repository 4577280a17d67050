// A create the phone agreed to but the drive could not make: the phone's new
// item goes again and the record meant for it is dropped, so that an item
// made later under the name (through the mount, or moved in from elsewhere on
// the drive) is a new local item: uploaded, with its own content on the
// phone, and nothing else changed on either side.
#include <string>
#include <vector>

#include "kestrune/app/engine/testing/DriveTable.h"

namespace kestrune::testing {
namespace {

using fsd::testing::RunShell;

// Runs steps while the drive's folder rel is read-only where kestrunefsd
// makes what the user creates (the backing folder): the folder bound over
// itself and made read-only, unmounted again at the end. The case is
// skipped where bind mounts cannot be made.
TableStep WhileReadOnly(std::string rel, std::vector<TableStep> steps) {
    return [rel, steps](DriveTableTest& t) {
        const std::string folder = Quote(t.DriveRoot(DriveTableTest::kSerialP) + "/" + rel);
        if (RunShell("mount --bind " + folder + " " + folder + " 2>/dev/null") != 0) {
            GTEST_SKIP() << "bind mounts cannot be made here";
        }
        struct Unmount {
            std::string folder;
            ~Unmount() { EXPECT_EQ(RunShell("umount " + folder), 0) << folder; }
        } unmount{folder};
        ASSERT_EQ(RunShell("mount -o remount,bind,ro " + folder), 0);
        for (const TableStep& step : steps) {
            step(t);
        }
    };
}

// Before any listing: the item moved in under the name carries no record
// (the one meant for the item that never came is not on it). A request goes
// to the engine first, which writes whatever records wait.
void MovedInHasNoRecordYet(DriveTableTest& t) {
    std::string errors;
    ASSERT_EQ(t.Shell("cat \"$M/a.txt\" >/dev/null", &errors), 0) << errors;
    const SyncRecord r = t.Record("Dir/moved.txt");
    EXPECT_EQ(r.Kind, SyncRecord{}.Kind);
    EXPECT_EQ(r.LocalChanged, 0u);
}

void NewcomersAreSynced(DriveTableTest& t) {
    for (const char* path : {"Dir/new.txt", "Dir/moved.txt", "Dir/Sub/in.txt"}) {
        const SyncRecord r = t.Record(path);
        EXPECT_EQ(r.Kind, SyncRecordKind::MobileFile) << path;
        EXPECT_EQ(r.LocalChanged, 0u) << path;
        EXPECT_EQ(r.SyncOff, 0u) << path;
        EXPECT_EQ(r.Status, SyncRecordStatus::Ok) << path;
    }
}

const DriveCase kFailedCreate[] = {
    {.name = "FailedLocalCreateLeavesTheNameToANewcomer",
     .phone = {{"a.txt", "alpha"}, {"Dir/keep.txt", "keep"}},
     .steps = {WhileReadOnly(
                   "Dir", {ShFails("printf lost > \"$M/Dir/new.txt\"", "Read-only file system"),
                           ShFails("printf lost > \"$M/Dir/moved.txt\"", "Read-only file system"),
                           ShFails("mkdir \"$M/Dir/Sub\"", "Read-only file system")}),
               // At once, well within the time a record waits for its item.
               Sh("printf 'the newcomer' > \"$M/Dir/new.txt\""),
               Sh("printf 'moved in' > \"$M/../../moved.txt\" && "
                  "mv \"$M/../../moved.txt\" \"$M/Dir/moved.txt\""),
               MovedInHasNoRecordYet,
               Sh("mkdir \"$M/Dir/Sub\" && printf inside > \"$M/Dir/Sub/in.txt\""), Reopen("Dir"),
               Reopen("Dir")},
     .both = {{"a.txt", "alpha"},
              {"Dir/keep.txt", "keep"},
              {"Dir/new.txt", "the newcomer"},
              {"Dir/moved.txt", "moved in"},
              {"Dir/Sub/in.txt", "inside"}},
     .log = {"CREATE: X:\\P\\Phone memory\\Dir\\new.txt could not be made on the drive",
             "CREATE: Removed new.txt (", "CREATE: Removed Sub ("},
     .check = NewcomersAreSynced},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(FailedCreate, DriveTableTest, ::testing::ValuesIn(kFailedCreate),
                         CaseName);

} // namespace kestrune::testing
