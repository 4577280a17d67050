// Paths typed by hand, kept in a bookmark or a script: a path under the
// phone's folder resolves as if every folder on its way had been opened,
// also in a folder this run of the engine never listed; a name the phone
// lacks answers "No such file or directory"; and names missing in a folder
// cost one query of the engine per listing interval, however many.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>

#include "kestrune/app/engine/testing/DriveTable.h"

namespace kestrune::testing {
namespace {

// Later than anything the drive did: the phone's copy is the newer one.
std::int64_t Later() {
    return static_cast<std::int64_t>(std::time(nullptr)) + 3600;
}

std::uint64_t FolderQueries(const DriveTableTest& t) {
    return t.ServedCount(FsdRequestType::FolderQuery);
}

// The first miss in a folder nobody opened has the engine list it and the
// folder above it; misses after that, in one process or in several at
// once, are answered by the drive alone while the listing stands (some
// 19 s; a machine slow enough to need longer may ask once more per 19 s).
TableStep MissesCostOneQueryPerListing() {
    return [](DriveTableTest& t) {
        const std::uint64_t before = FolderQueries(t);
        EXPECT_EQ(t.Shell("test -e \"$M/Docs/none\"", nullptr), 1);
        EXPECT_EQ(FolderQueries(t) - before, 2u) << "the memory folder and Docs, once each";

        const std::uint64_t listed = FolderQueries(t);
        const auto start = std::chrono::steady_clock::now();
        std::string errors;
        EXPECT_EQ(t.Shell("for i in $(seq 100); do ! test -e \"$M/Docs/none$i\" && "
                          "! test -e \"$M/gone$i\" || exit 1; done",
                          &errors),
                  0)
            << errors;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LE(FolderQueries(t) - listed,
                  static_cast<std::uint64_t>(took / std::chrono::seconds(19)))
            << "200 missing names";

        const std::uint64_t parallel = FolderQueries(t);
        EXPECT_EQ(
            t.Shell("for i in 1 2 3 4 5 6 7 8; do test -e \"$M/Fresh/x$i\" & done; wait", nullptr),
            0);
        EXPECT_EQ(FolderQueries(t) - parallel, 1u) << "eight lookups at once in Fresh";
        EXPECT_EQ(t.LogLinesHolding("SYNC: Refreshed directory \\Phone memory\\Fresh"), 1u);
    };
}

TableStep WaitForTheListingToEnd() {
    return [](DriveTableTest& t) {
        // The engine's clock passes the folder's refresh interval (2 s), and
        // so does the time the drive believes its listing.
        t.AdvanceClock(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    };
}

const DriveCase kTypedPaths[] = {
    // Issue case: a file, a deep folder and missing names, typed before any
    // folder on their way was opened.
    {.name = "PathsResolveInFoldersNeverOpened",
     .phone = {{"Docs/notes.txt", "notes"}, {"A/B/C/deep.txt", "deep"}, {"top.txt", "top"}},
     .steps = {Sh("test \"$(cat \"$M/Docs/notes.txt\")\" = notes"),
               Sh("cd \"$M/A/B/C\" && test \"$(ls)\" = deep.txt && "
                  "test \"$(cat deep.txt)\" = deep"),
               ShFails("cat \"$M/Docs/missing.txt\"", "No such file or directory"),
               ShFails("ls \"$M/Nowhere/x\"", "No such file or directory")},
     .both = {{"Docs/notes.txt", "notes"}, {"A/B/C/deep.txt", "deep"}, {"top.txt", "top"}},
     .listFirst = false},

    // What the phone got while kestrune was not running, edited and
    // deleted by path in a folder the new run has not listed.
    {.name = "EditsByPathInAFolderNotListedInThisRun",
     .phone = {{"Docs/a.txt", "alpha"}},
     .steps = {PhonePut("Docs/c.txt", "gamma", Later()), PhonePut("Docs/d.txt", "delta", Later()),
               RestartTheEngine(), Sh("sed -i s/gamma/GAMMA/ \"$M/Docs/c.txt\""),
               Sh("rm \"$M/Docs/d.txt\""), Sh("test \"$(cat \"$M/Docs/a.txt\")\" = alpha")},
     .both = {{"Docs/a.txt", "alpha"}, {"Docs/c.txt", "GAMMA"}}},

    {.name = "MissingNamesCostOneQueryPerListing",
     .phone = {{"Docs/a.txt", "alpha"}, {"Fresh/f.txt", "f"}},
     .steps = {MissesCostOneQueryPerListing()},
     .both = {{"Docs/a.txt", "alpha"}, {"Fresh/f.txt", "f"}},
     .listFirst = false},

    // A name missing while the folder's listing stands stays missing, even
    // when the phone got it meanwhile; once the listing is due, the next
    // lookup finds it.
    {.name = "AMissingNameIsLookedUpAgainOnceTheListingIsDue",
     .phone = {{"Docs/a.txt", "alpha"}},
     .steps = {Sh("test \"$(cat \"$M/Docs/a.txt\")\" = alpha"),
               PhonePut("Docs/late.txt", "late", Later()),
               ShFails("cat \"$M/Docs/late.txt\"", "No such file or directory"),
               WaitForTheListingToEnd(), Sh("test \"$(cat \"$M/Docs/late.txt\")\" = late")},
     .both = {{"Docs/a.txt", "alpha"}, {"Docs/late.txt", "late"}},
     .listFirst = false,
     .settings = {{"FolderRefresh", 2}}},
};

INSTANTIATE_TEST_SUITE_P(TypedPaths, DriveTableTest, ::testing::ValuesIn(kTypedPaths), CaseName);

} // namespace
} // namespace kestrune::testing
