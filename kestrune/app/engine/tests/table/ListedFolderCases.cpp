// Opening what the engine's last listing of a folder vouches for: while the
// listing stands, the drive opens the folder and its files without the
// engine; a file whose content never arrived still has the engine fetch it
// at its open, and once the listing is due the engine lists again and what
// the phone changed reaches the drive.
#include <cstdint>
#include <ctime>
#include <string>

#include "kestrune/app/engine/testing/DriveTable.h"

namespace kestrune::testing {
namespace {

// Later than anything the drive did: the phone's copy is the newer one.
std::int64_t Later() {
    return static_cast<std::int64_t>(std::time(nullptr)) + 3600;
}

struct Served {
    std::uint64_t queries = 0, opens = 0;
};

Served Count(const DriveTableTest& t) {
    return {t.ServedCount(FsdRequestType::FolderQuery),
            t.ServedCount(FsdRequestType::CreateOrOpen)};
}

// Reads, listings and an append in a listed folder: only the appended
// content reaches the engine.
TableStep OpensNeedNothingFromTheEngine() {
    return [](DriveTableTest& t) {
        const Served before = Count(t);
        std::string errors;
        EXPECT_EQ(t.Shell("cat \"$M/Docs/a.txt\" \"$M/Docs/b.txt\" >/dev/null && "
                          "ls -l \"$M/Docs\" >/dev/null && printf gamma >> \"$M/Docs/b.txt\" && "
                          "test \"$(cat \"$M/Docs/b.txt\")\" = betagamma",
                          &errors),
                  0)
            << errors;
        const Served after = Count(t);
        EXPECT_EQ(after.queries, before.queries) << "folder queries";
        EXPECT_EQ(after.opens, before.opens) << "opens";
    };
}

// The open of the file whose download failed reaches the engine, which
// fetches it now.
TableStep OpenFetchesTheMissingContent() {
    return [](DriveTableTest& t) {
        const Served before = Count(t);
        std::string errors;
        EXPECT_EQ(t.Shell("test \"$(cat \"$M/Docs/x.txt\")\" = content", &errors), 0) << errors;
        EXPECT_EQ(Count(t).opens - before.opens, 1u);
    };
}

// The folder's refresh interval passes (on the test's clock, and for what
// the drive believes of the engine's listing).
TableStep WaitForTheListingToEnd() {
    return [](DriveTableTest& t) { t.AdvanceClock(100); };
}

const DriveCase kListedFolders[] = {
    {.name = "OpensInAListedFolderNeedNoEngine",
     .phone = {{"Docs/a.txt", "alpha"}, {"Docs/b.txt", "beta"}},
     .steps = {OpensNeedNothingFromTheEngine()},
     .both = {{"Docs/a.txt", "alpha"}, {"Docs/b.txt", "betagamma"}},
     .settings = {{"FolderRefresh", 3600}}},

    {.name = "AFileWhoseContentNeverArrivedIsFetchedAtItsOpen",
     .phone = {{"Docs/x.txt", "content"}},
     .steps = {Faults("fail CONACopyFile path=*x.txt times=1\n"), Sh("ls \"$M/Docs\" >/dev/null"),
               Faults(""), OpenFetchesTheMissingContent()},
     .both = {{"Docs/x.txt", "content"}},
     .listFirst = false,
     .settings = {{"FolderRefresh", 3600}}},

    {.name = "PhoneChangesReachTheDriveOnceTheListingIsDue",
     .phone = {{"Docs/a.txt", "alpha"}},
     .steps = {PhonePut("Docs/a.txt", "ALPHA", Later()), PhonePut("Docs/new.txt", "new", Later()),
               WaitForTheListingToEnd(),
               Sh("ls \"$M/Docs\" | grep -q new.txt && "
                  "test \"$(cat \"$M/Docs/a.txt\")\" = ALPHA")},
     .both = {{"Docs/a.txt", "ALPHA"}, {"Docs/new.txt", "new"}}},
};

INSTANTIATE_TEST_SUITE_P(ListedFolders, DriveTableTest, ::testing::ValuesIn(kListedFolders),
                         CaseName);

} // namespace
} // namespace kestrune::testing
