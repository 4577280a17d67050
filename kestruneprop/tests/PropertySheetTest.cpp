// The property-sheet handler: which items get pages, and what applying a
// page stores in the record and asks of the drive service.
#include "kestruneprop/RecordTable.h"
#include "kestruneprop/testing/PropTestSupport.h"

#include <sys/stat.h>

using namespace kestrune;
using namespace kestrune::prop;
using namespace kestrune::prop::testing;
using namespace kestrune::shellext::testing;
using K = SyncRecordKind;

namespace {

// A fixture from the test support. Its drive, driver switch, service call log and services record
// (notifications and message boxes) are used by the tests below.
class PropertySheet : public PropTest {};

// Returns the file's modification time in seconds. If stat fails, the zero-initialised struct
// makes it return 0.
std::int64_t MTime(const std::string& posix) {
    struct stat st {};
    stat(posix.c_str(), &st);
    return st.st_mtime;
}

} // namespace

// Phone is a root folder. The selection holds it first and a file without a record last; only the
// five items between them get pages, in selection order.
TEST_F(PropertySheet, PagesForEveryItemWithARecordExceptPhoneTopFolders) {
    drive.Folder("Phone");
    drive.SetRecord("Phone", MakeRecord(K::RootFolder));
    const struct {
        const char* rel;
        K kind;
        bool folder;
        const char* title;
    } items[] = {{"Phone\\a.jpg", K::MobileFile, false, "Mobile File"},
                 {"Phone\\Ign", K::Ignored, false, "Ignored"},
                 {"Phone\\C", K::MobileDrive, true, "Mobile Drive"},
                 {"Phone\\C\\F", K::MobileFolder, true, "Mobile Folder"},
                 {"Sys", K::SystemFolder, true, "Folder"}};
    std::vector<std::string> selection{drive.Local("Phone")};
    for (const auto& i : items) {
        // The conditional expression is used only for its side effect: creating the item as a
        // folder or a file.
        i.folder ? drive.Folder(i.rel) : drive.File(i.rel);
        drive.SetRecord(i.rel, MakeRecord(i.kind));
        selection.push_back(drive.Local(i.rel));
    }
    selection.push_back(drive.File("Phone\\norecord.txt"));

    Sheet sheet = OpenSheet(selection);
    ASSERT_EQ(sheet.initResult, S_OK);
    ASSERT_EQ(sheet.pages.size(), std::size(items));
    for (std::size_t i = 0; i < std::size(items); ++i)
        EXPECT_EQ(sheet.pages[i]->Title(), items[i].title);

    // A selection of only the root folder yields no page, so initialisation fails.
    EXPECT_EQ(OpenSheet({drive.Local("Phone")}).initResult, E_FAIL) << "top folders only";
    EXPECT_EQ(OpenSheet({drive.Local("Phone\\norecord.txt")}).initResult, E_FAIL);

    auto init = CreateHandler<shell::IShellExtInit>(CLSID_MessageProp, shell::IID_IShellExtInit);
    ASSERT_TRUE(init);
    // Initialising without a data object is rejected as an invalid argument rather than treated as
    // an empty selection.
    EXPECT_EQ(InitializeWith(*init.Get(), std::nullopt), E_INVALIDARG);

    // With the driver switched off, the same selection that gave five pages gives none.
    driver = false;
    EXPECT_EQ(OpenSheet(selection).initResult, E_FAIL) << "no driver, no page";
}

TEST_F(PropertySheet, AtMostTheFirstHundredItemsGetPages) {
    std::vector<std::string> selection;
    // Creates 150 files, f1000 to f1149. Page index 99 is f1099, the hundredth; f1100 is the first
    // file left out, so its record keeps SyncOff 0.
    for (int i = 0; i < 150; ++i) {
        const std::string rel = "P\\f" + std::to_string(1000 + i);
        drive.File(rel);
        drive.SetRecord(rel, MakeRecord(K::MobileFile));
        selection.push_back(drive.Local(rel));
    }
    Sheet sheet = OpenSheet(selection);
    ASSERT_EQ(sheet.pages.size(), 100u);
    sheet.ShowAll();
    sheet.Set(99, "Activate synchronizing", 0);
    sheet.Apply();
    EXPECT_EQ(drive.Record("P\\f1099")->SyncOff, 1u);
    EXPECT_EQ(drive.Record("P\\f1100")->SyncOff, 0u);
}

TEST_F(PropertySheet, FilePageShowsTheRecordAndRoundTripsEveryField) {
    drive.Folder("P");
    drive.File("P\\a.jpg");
    // Fields the page never edits get non-default values, to show that Apply keeps them.
    SyncRecord r = MakeRecord(K::MobileFile, 0, SyncTarget::Mobile);
    r.RemoteModifiedTime = 1261700000; // 2009-12-25 00:13:20
    r.Status = SyncRecordStatus::Excluded;
    r.RemoteSize = 1234;
    r.RemoteAttributes = 0x20;
    drive.SetRecord("P\\a.jpg", r);

    Sheet sheet = OpenSheet({drive.Local("P\\a.jpg")});
    ASSERT_EQ(sheet.pages.size(), 1u);
    // The item list stays null until ShowAll builds it.
    EXPECT_EQ(sheet.pages[0]->List(), nullptr) << "built only when first shown";
    sheet.ShowAll();
    EXPECT_EQ(sheet.Item(0, "Activate synchronizing").Shown(), "True");
    EXPECT_EQ(sheet.Item(0, "Modified").Shown(), "December 25, 2009, 13:45:12");
    EXPECT_EQ(sheet.Item(0, "Modified (remotely)").Shown(), "December 25, 2009, 00:13:20");
    EXPECT_EQ(sheet.Item(0, "Sync Target").Shown(), "Mobile");
    EXPECT_EQ(sheet.Item(0, "File Type").Shown(), "Conn File");
    EXPECT_EQ(sheet.Item(0, "Comment").Shown(), "General Access Error");
    EXPECT_FALSE(sheet.HasItem(0, "Protocol")) << "a file's page has no feed groups";
    EXPECT_FALSE(sheet.HasItem(0, "User Account"));

    // The drive service changes the record while the sheet is open.
    SyncRecord meanwhile = r;
    meanwhile.LocalChanged = 1;
    meanwhile.RemoteSize = 999;
    drive.SetRecord("P\\a.jpg", meanwhile);

    // Choice indices: Sync Target 1 is Mobile and 2 is LocalPC; File Type 0 turns the record's
    // kind to Ignored, as the assertions below check.
    sheet.Set(0, "Sync Target", 2);
    sheet.Set(0, "File Type", 0);
    EXPECT_EQ(sheet.site->changes, 2) << "each change enables Apply";
    // Apply stores the page's switch, target and kind over the current record. It then asks the
    // service to synchronise the parent folder and restart mail sync, and sends one notification
    // for the file.
    sheet.Apply();
    auto stored = drive.Record("P\\a.jpg");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->SyncOff, 0u);
    EXPECT_EQ(stored->SyncTarget, SyncTarget::LocalPC);
    EXPECT_EQ(stored->Kind, K::Ignored);
    EXPECT_EQ(stored->LocalChanged, 1u) << "what the service wrote meanwhile stays";
    EXPECT_EQ(stored->RemoteSize, 999u);
    EXPECT_EQ(stored->Status, SyncRecordStatus::Excluded);
    EXPECT_EQ(stored->ModifiedTime, r.ModifiedTime);
    EXPECT_EQ(stored->RemoteModifiedTime, r.RemoteModifiedTime);
    EXPECT_EQ(stored->RemoteAttributes, 0x20u);
    EXPECT_EQ(service->calls, (std::vector<std::string>{"SynchronizeFolder " + drive.Local("P"),
                                                        "RestartMailSync"}));
    ASSERT_EQ(services.notifications.size(), 1u);
    EXPECT_EQ(services.notifications[0].second, drive.Local("P\\a.jpg"));

    // Reopened: the kind chosen gives the page its title.
    Sheet again = OpenSheet({drive.Local("P\\a.jpg")});
    ASSERT_EQ(again.pages.size(), 1u);
    EXPECT_EQ(again.pages[0]->Title(), "Ignored");
}

TEST_F(PropertySheet, SwitchingSynchronisationOffResetsTargetAndTimesAndAsksNoSync) {
    drive.File("P\\a.jpg");
    drive.SetRecord("P\\a.jpg", MakeRecord(K::MobileFile, 0, SyncTarget::Mobile));
    Sheet sheet = OpenSheet({drive.Local("P\\a.jpg")});
    sheet.ShowAll();
    // Turning the switch off sets SyncOff to 1, clears the target to None and sets the local
    // file's time to the record's ModifiedTime. Only RestartMailSync is asked; no folder is
    // synchronised.
    sheet.Set(0, "Activate synchronizing", 0);
    sheet.Apply();
    const auto stored = drive.Record("P\\a.jpg");
    EXPECT_EQ(stored->SyncOff, 1u);
    EXPECT_EQ(stored->SyncTarget, SyncTarget::None);
    EXPECT_EQ(MTime(drive.Posix("P\\a.jpg")), MakeRecord(K::MobileFile).ModifiedTime)
        << "the copy's times go to the record's time, and stay there";
    EXPECT_EQ(service->calls, std::vector<std::string>{"RestartMailSync"});
}

TEST_F(PropertySheet, SystemFolderPageStoresOnlyTheSwitch) {
    drive.Folder("Sys");
    drive.SetRecord("Sys", MakeRecord(K::SystemFolder));
    Sheet sheet = OpenSheet({drive.Local("Sys")});
    sheet.ShowAll();
    // Four rows: two group headers and two items. Sync Target is not among them.
    EXPECT_EQ(sheet.List(0).Count(), 4u); // two groups, two items
    EXPECT_FALSE(sheet.HasItem(0, "Sync Target"));
    sheet.Set(0, "Activate synchronizing", 0);
    sheet.Apply();
    EXPECT_EQ(drive.Record("Sys")->SyncOff, 1u);
    // Only SyncOff changes: the kind stays SystemFolder and no service call is made.
    EXPECT_EQ(drive.Record("Sys")->Kind, K::SystemFolder);
    EXPECT_TRUE(service->calls.empty());
}

TEST_F(PropertySheet, WithoutTheServiceTheRecordIsSavedAndTwoBoxesShow) {
    // While this scope lives, the service is unavailable. The record is still saved, and the same
    // error box appears twice, each topmost with the error icon.
    shellext::testing::ServiceScope absent(false);
    drive.File("P\\a.jpg");
    drive.SetRecord("P\\a.jpg", MakeRecord(K::MobileFile, 1));
    Sheet sheet = OpenSheet({drive.Local("P\\a.jpg")});
    sheet.ShowAll();
    sheet.Set(0, "Activate synchronizing", 1);
    sheet.Apply();
    EXPECT_EQ(drive.Record("P\\a.jpg")->SyncOff, 0u);
    ASSERT_EQ(services.boxes.size(), 2u);
    for (const auto& box : services.boxes) {
        EXPECT_EQ(box.text, "Cannot access Service Communication Layer");
        EXPECT_EQ(box.caption, "Kestrune");
        EXPECT_EQ(box.style, MB_TOPMOST | MB_ICONERROR);
    }
}

TEST_F(PropertySheet, TwoSheetsOpenAtOnceEachSaveTheirOwnItem) {
    drive.File("P\\a.jpg");
    drive.File("P\\b.jpg");
    drive.SetRecord("P\\a.jpg", MakeRecord(K::MobileFile));
    drive.SetRecord("P\\b.jpg", MakeRecord(K::MobileFile));
    Sheet first = OpenSheet({drive.Local("P\\a.jpg")});
    first.ShowAll();
    // The second sheet reads both records before the first sheet applies. Its Apply writes every
    // page it holds, so its a.jpg page puts back the None it read over the first sheet's Mobile.
    Sheet second = OpenSheet({drive.Local("P\\b.jpg"), drive.Local("P\\a.jpg")});
    second.ShowAll();
    first.Set(0, "Sync Target", 1);
    first.Apply();
    EXPECT_EQ(drive.Record("P\\a.jpg")->SyncTarget, SyncTarget::Mobile);
    second.Set(0, "Sync Target", 2);
    second.Apply();
    EXPECT_EQ(drive.Record("P\\b.jpg")->SyncTarget, SyncTarget::LocalPC);
    EXPECT_EQ(drive.Record("P\\a.jpg")->SyncTarget, SyncTarget::None)
        << "the second sheet's page of a.jpg shows what it read";
}

TEST_F(PropertySheet, VanishedItemAndUnknownPath) {
    drive.File("P\\a.jpg");
    drive.SetRecord("P\\a.jpg", MakeRecord(K::MobileFile));
    Sheet sheet = OpenSheet({drive.Local("P\\a.jpg")});
    // The file is removed after the sheet opens but before it is shown, so the page finds no
    // record and builds no list.
    std::filesystem::remove(drive.Posix("P\\a.jpg"));
    sheet.ShowAll();
    EXPECT_EQ(sheet.pages[0]->List(), nullptr) << "the page stays empty";
    // Applying the empty page sends no notification, but RestartMailSync is still asked.
    sheet.Apply();
    EXPECT_TRUE(services.notifications.empty());
    EXPECT_EQ(service->calls, std::vector<std::string>{"RestartMailSync"});

    // A page built directly for a path the drive never had shows exactly one box when applied.
    CPropPage stray(shellext::ThisModule().Module(), drive.Local("P\\never.jpg"), "Mobile File");
    stray.OnApply();
    ASSERT_EQ(services.boxes.size(), 1u);
    EXPECT_EQ(services.boxes[0].text, "Cannot access Meta Data, changes won't be saved.");
}

TEST(RecordTime, EnglishMonthsInLocalTime) {
    // Setting TZ to UTC makes local time equal UTC, so the expected strings hold on any machine.
    // TZ is unset again and reread at the end.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(FormatRecordTime(0), "January 01, 1970, 00:00:00");
    EXPECT_EQ(FormatRecordTime(1261748712), "December 25, 2009, 13:45:12");
    // ToLocalHour drops the minutes and seconds: 1261748712 − 1261746000 = 2712 s, which is 45 min
    // 12 s, matching the 45:12 in the string above.
    EXPECT_EQ(ToLocalHour(1261748712), 1261746000);
    unsetenv("TZ");
    tzset();
}
