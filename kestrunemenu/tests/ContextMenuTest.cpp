// The context-menu handler: the menu it adds, its command strings, and what
// each command does to the drive and asks of the drive service.
#include "kestrunemenu/MessageMenu.h"

#include "common/shellext/DriverProbe.h"
#include "common/shellext/testing/FakeDriveService.h"
#include "common/shellext/testing/HandlerObjects.h"
#include "common/shellext/testing/ShellTestDrive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace kestrune;
using namespace kestrune::shell;
using namespace kestrune::menu;
using namespace kestrune::shellext::testing;
using K = SyncRecordKind;

namespace {

class ContextMenu : public ::testing::Test {
protected:
    void SetUp() override {
        shellext::SetDriverProbe([this] { return driver; });
        // A fixed clock in UTC makes the message file's name predictable: 20091225_134512_sms.txt.
        SetMenuClock([] { return std::time_t{1261748712}; });
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // Restores the probe, the clock and the time zone so that no other test inherits them.
    void TearDown() override {
        shellext::SetDriverProbe(nullptr);
        SetMenuClock(nullptr);
        unsetenv("TZ");
        tzset();
    }

    // Initialization goes through IShellExtInit as the shell does, and its result is checked
    // against expect. Initialization failures are therefore tested here.
    ComPtr<IContextMenu> Open(const std::vector<std::string>& paths, HRESULT expect = S_OK) {
        auto menu = CreateHandler<IContextMenu>(CLSID_MessageMenu, IID_IContextMenu);
        ComPtr<IShellExtInit> init;
        EXPECT_EQ(menu->QueryInterface(IID_IShellExtInit, init.Out()), S_OK);
        EXPECT_EQ(InitializeWith(*init.Get(), paths), expect);
        return menu;
    }
    void Invoke(const std::vector<std::string>& paths, UINT offset) {
        // Each Invoke builds and initializes a new handler, so commands never share state between
        // calls.
        CMINVOKECOMMANDINFO info;
        info.offset = offset;
        EXPECT_EQ(Open(paths)->InvokeCommand(info), S_OK);
    }
    // A folder with a record; a contact folder when it holds "_id.txt".
    std::string Folder(const std::string& rel, bool contact = false) {
        // Every folder gets a record, because only items with a record are kept by Initialize.
        drive.Folder(rel);
        drive.SetRecord(rel, MakeRecord(K::MobileFolder));
        if (contact)
            drive.File(rel + "\\_id.txt", "42");
        return drive.Local(rel);
    }
    std::string File(const std::string& rel) {
        drive.File(rel);
        drive.SetRecord(rel, MakeRecord(K::MobileFile));
        return drive.Local(rel);
    }

    bool driver = true;
    ShellTestDrive drive;
    RecordingServices services;
    ServiceScope service;
};

// A missing file reads as an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// None of these is a contact folder. The lowercase path fails the case-sensitive test and the last
// has no "_id.txt", so both request entries stay disabled.
TEST_F(ContextMenu, SubmenuWithRequestEntriesOnlyForContactFolders) {
    const std::string plain = Folder("P\\Docs");
    const std::string contact = Folder("P\\My Contacts\\Jane", true);
    const std::string lower = Folder("P\\my contacts\\Joe", true);
    const std::string noId = Folder("P\\My Contacts\\Nobody");

    Menu menu;
    menu.InsertItem(0, 900, "Open");
    auto handler = Open({plain, noId, lower});
    // The entry is inserted at 1 after "Open", so the separator lands at 1 and the submenu at 2
    // with id 100 + 5.
    EXPECT_EQ(handler->QueryContextMenu(menu, 1, 100, 200, CMF_NORMAL), 6);
    ASSERT_EQ(menu.Count(), 3u);
    EXPECT_EQ(menu.At(1).type, MenuEntry::Type::Separator);
    const MenuEntry& sub = menu.At(2);
    EXPECT_EQ(sub.type, MenuEntry::Type::Popup);
    EXPECT_EQ(sub.text, "Kestrune VD");
    EXPECT_EQ(sub.id, 105u);
    ASSERT_EQ(sub.submenu->Count(), 6u);
    const char* texts[] = {"Call...",
                           "Send Message...",
                           "",
                           "Synchronize",
                           "Ignore from Synchronization",
                           "Activate Synchronization"};
    // The separator has id 0. The others follow idCmdFirst + Command.
    const UINT ids[] = {100, 101, 0, 102, 103, 104};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(sub.submenu->At(i).text, texts[i]);
        EXPECT_EQ(sub.submenu->At(i).id, ids[i]);
        EXPECT_EQ(sub.submenu->At(i).bitmap, 0) << "no bitmaps";
    }
    EXPECT_EQ(sub.submenu->At(2).type, MenuEntry::Type::Separator);
    EXPECT_FALSE(sub.submenu->At(0).Enabled());
    EXPECT_FALSE(sub.submenu->At(1).Enabled());
    EXPECT_TRUE(sub.submenu->At(3).Enabled());

    Menu withContact;
    // One contact folder next to a plain one enables both request entries.
    Open({plain, contact})->QueryContextMenu(withContact, 0, 1, 50, CMF_NORMAL);
    EXPECT_TRUE(withContact.At(1).submenu->At(0).Enabled());
    EXPECT_TRUE(withContact.At(1).submenu->At(1).Enabled());

    Menu defaultOnly;
    EXPECT_EQ(Open({plain})->QueryContextMenu(defaultOnly, 0, 1, 50, CMF_DEFAULTONLY), S_OK);
    EXPECT_EQ(defaultOnly.Count(), 0u);
}

// The root folder is kept because the filter accepts every record. A recorded item is kept
// alongside an unrecorded one.
TEST_F(ContextMenu, SelectionKeepsEveryItemWithARecord) {
    drive.Folder("Phone");
    drive.SetRecord("Phone", MakeRecord(K::RootFolder));
    const std::string none = drive.File("P\\none.txt");
    // A selection with no recorded item fails to initialize.
    Open({none}, E_FAIL);
    auto handler = Open({drive.Local("Phone"), none, File("P\\a.txt")});
    EXPECT_EQ(static_cast<CMessageMenu*>(handler.Get())->Paths(),
              (std::vector<std::string>{drive.Local("Phone"), drive.Local("P\\a.txt")}));
    driver = false;
    // With no driver, even a recorded item fails to initialize.
    Open({drive.Local("Phone")}, E_FAIL);
}

TEST_F(ContextMenu, VerbsAndCommandStrings) {
    auto handler = Open({File("P\\a.txt")});
    CMINVOKECOMMANDINFO verb;
    verb.verbIsString = true;
    verb.verb = "Synchronize";
    EXPECT_EQ(handler->InvokeCommand(verb), E_INVALIDARG);
    CMINVOKECOMMANDINFO submenu;
    submenu.offset = 5;
    EXPECT_EQ(handler->InvokeCommand(submenu), E_INVALIDARG);
    EXPECT_TRUE(service->calls.empty());

    char buf[64];
    // A size of 5 cuts "Call..." to four characters plus the terminator.
    EXPECT_EQ(handler->GetCommandString(0, GCS_HELPTEXTA, nullptr, buf, 5), S_OK);
    EXPECT_STREQ(buf, "Call");
    EXPECT_EQ(handler->GetCommandString(5, GCS_VERBW, nullptr, buf, sizeof buf), S_OK);
    EXPECT_STREQ(buf, "Kestrune VD");
    EXPECT_EQ(handler->GetCommandString(3, GCS_HELPTEXTW, nullptr, buf, sizeof buf), S_OK);
    EXPECT_STREQ(buf, "Ignore from Synchronization");
    EXPECT_EQ(handler->GetCommandString(6, GCS_HELPTEXTA, nullptr, buf, sizeof buf), E_INVALIDARG);
    EXPECT_EQ(handler->GetCommandString(5, GCS_VALIDATEW, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(handler->GetCommandString(6, GCS_VALIDATEW, nullptr, nullptr, 0), E_INVALIDARG);
    // The prefilled text survives both ANSI calls below.
    std::strcpy(buf, "kept");
    EXPECT_EQ(handler->GetCommandString(9, GCS_VERBA, nullptr, buf, sizeof buf), S_OK);
    EXPECT_EQ(handler->GetCommandString(9, GCS_VALIDATEA, nullptr, buf, sizeof buf), S_OK);
    EXPECT_STREQ(buf, "kept");
}

TEST_F(ContextMenu, CallAndMessageRequestFilesInContactFolders) {
    const std::string jane = Folder("P\\My Contacts\\Jane", true);
    const std::string plain = Folder("P\\Docs");
    std::ofstream(drive.Posix("P\\My Contacts\\Jane\\_call.txt")) << "old request";

    // The existing request is emptied in Jane's folder, and the plain folder gets no file.
    Invoke({jane, plain}, kCall);
    EXPECT_TRUE(std::filesystem::exists(drive.Posix("P\\My Contacts\\Jane\\_call.txt")));
    EXPECT_EQ(Slurp(drive.Posix("P\\My Contacts\\Jane\\_call.txt")), "") << "emptied";
    EXPECT_FALSE(std::filesystem::exists(drive.Posix("P\\Docs\\_call.txt")));

    Invoke({jane, plain}, kSendMessage);
    const std::string sms = "P\\My Contacts\\Jane\\20091225_134512_sms.txt";
    EXPECT_EQ(Slurp(drive.Posix(sms)), "");
    // The editor is handed the POSIX form of the new message file.
    ASSERT_EQ(services.executed.size(), 1u);
    EXPECT_EQ(services.executed[0], std::make_pair(std::string("edit"), drive.Posix(sms)));

    // The same second again empties the same file.
    std::ofstream(drive.Posix(sms)) << "typed";
    Invoke({jane}, kSendMessage);
    EXPECT_EQ(Slurp(drive.Posix(sms)), "");
    // Request commands never ask the drive service anything.
    EXPECT_TRUE(service->calls.empty());
}

TEST_F(ContextMenu, RequestFilesNeverWriteThroughLinks) {
    const std::string outside = drive.Root() + "/outside.txt";
    std::ofstream(outside) << "keep me";
    const std::string jane = Folder("P\\My Contacts\\Jane", true);
    // O_NOFOLLOW makes the open fail on this link, so the file outside keeps its text.
    std::filesystem::create_symlink(outside, drive.Posix("P\\My Contacts\\Jane\\_call.txt"));
    Invoke({jane}, kCall);
    EXPECT_EQ(Slurp(outside), "keep me");

    // A contact folder that is a link to a folder outside the drive.
    const std::string elsewhere = drive.Root() + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::ofstream(elsewhere + "/_id.txt") << "1";
    std::filesystem::create_directory_symlink(elsewhere, drive.Posix("P\\My Contacts\\Linked"));
    // IsContactFolder follows the link, but IsInsideDrive resolves it to a place outside the drive
    // root and refuses it.
    EXPECT_TRUE(IsContactFolder(drive.Local("P\\My Contacts\\Linked")));
    EXPECT_FALSE(IsInsideDrive(drive.Local("P\\My Contacts\\Linked")));
    EXPECT_TRUE(IsInsideDrive(jane));
    EXPECT_FALSE(IsInsideDrive("C:" + jane.substr(2)));
    // Records are never read through a link, so it is never selected either.
    Open({drive.Local("P\\My Contacts\\Linked")}, E_FAIL);
}

TEST_F(ContextMenu, SynchronizeFoldersAndParentsUntilACancel) {
    const std::string a = Folder("P\\A");
    const std::string file = File("P\\B\\b.txt");
    const std::string c = Folder("P\\C");
    // The file stands for its parent, P\B.
    Invoke({a, file, c}, kSynchronize);
    EXPECT_EQ(service->calls, (std::vector<std::string>{"SynchronizeFolder " + a,
                                                        "SynchronizeFolder " + drive.Local("P\\B"),
                                                        "SynchronizeFolder " + c}));
    service->calls.clear();
    // The service reports a cancel at P\B, so C is never reached.
    service->cancelAt = drive.Local("P\\B");
    Invoke({a, file, c}, kSynchronize);
    EXPECT_EQ(service->calls,
              (std::vector<std::string>{"SynchronizeFolder " + a,
                                        "SynchronizeFolder " + drive.Local("P\\B")}));
}

TEST_F(ContextMenu, IgnoreAndActivateNotifyTheWholeTree) {
    const std::string top = Folder("P\\T");
    drive.Folder("P\\T\\Sub\\Deep");
    const std::string file = File("P\\T\\f.txt");

    Invoke({top, file}, kIgnore);
    EXPECT_EQ(service->calls,
              (std::vector<std::string>{"IgnoreFolder " + top, "IgnoreFile " + file}));
    std::vector<std::string> updated;
    for (const auto& [event, path] : services.notifications)
        if (event == SHCNE_UPDATEDIR)
            updated.push_back(path);
    // The refresh after IgnoreFolder covers the folder and every subfolder below it, and the file
    // follows.
    EXPECT_EQ(updated, (std::vector<std::string>{top, drive.Local("P\\T\\Sub"),
                                                 drive.Local("P\\T\\Sub\\Deep"), file}));

    service->calls.clear();
    services.notifications.clear();
    Invoke({top, file}, kActivate);
    // The file's parent is top, so top is synchronised twice.
    EXPECT_EQ(service->calls,
              (std::vector<std::string>{"ActivateFolder " + top, "SynchronizeFolder " + top,
                                        "ActivateFile " + file, "SynchronizeFolder " + top}));
    EXPECT_EQ(services.notifications.size(), 8u);

    // A cancel ends the command before the refresh; later items are untouched.
    service->calls.clear();
    services.notifications.clear();
    // The cancel at top stops the loop before the refresh and before the file.
    service->cancelAt = top;
    Invoke({top, file}, kActivate);
    EXPECT_EQ(service->calls,
              (std::vector<std::string>{"ActivateFolder " + top, "SynchronizeFolder " + top}));
    EXPECT_TRUE(services.notifications.empty());
}

TEST_F(ContextMenu, WithoutTheServiceOneBoxPerItem) {
    // With no service, each item gets its own message box. No refresh is sent because the item is
    // skipped before the refresh.
    ServiceScope absent(false);
    const std::string a = Folder("P\\A");
    const std::string b = File("P\\b.txt");
    Invoke({a, b}, kIgnore);
    ASSERT_EQ(services.boxes.size(), 2u);
    EXPECT_EQ(services.boxes[1].text, "Cannot access Service Communication Layer");
    EXPECT_TRUE(services.notifications.empty());
}
