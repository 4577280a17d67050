// The Nautilus extension as Nautilus runs it, in this process standing in
// for Nautilus (file infos of its own), against the real kestrune on a
// private bus serving a simulated phone, the shell extensions registered as
// a desktop registers them. Drive items carry their overlays as emblems
// whose icons the theme holds, items elsewhere none; the context menu's
// entries come on drive items only; "Ignore from Synchronization" and
// "Activate Synchronization" take effect in kestrune, on a folder's items
// too, and make Nautilus ask for the emblems again. With kestrune gone, a
// command says so on the desktop. Every process started is ended by its id.
#include "kestrune/app/program/testing/ProgramProcessTest.h"
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/paths/DosDevices.h"
#include "platform/process/testing/WaitUntil.h"

#include <sdbus-c++/sdbus-c++.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

// After the Windows types: GLib defines TRUE and FALSE as macros.
#include "platform/nautilus/testing/NautilusHarness.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using namespace nautilus::testing;
using fsd::testing::BinDir;
using fsd::testing::RunShell;

// A desktop's notification service on the bus: what it was asked to show.
class NotificationService {
public:
    explicit NotificationService(const std::string& address)
        : connection_(sdbus::createSessionBusConnectionWithAddress(address)) {
        connection_->requestName("org.freedesktop.Notifications");
        object_ = sdbus::createObject(*connection_, "/org/freedesktop/Notifications");
        object_->registerMethod("Notify")
            .onInterface("org.freedesktop.Notifications")
            .implementedAs([this](const std::string&, uint32_t, const std::string&,
                                  const std::string& summary, const std::string& body,
                                  const std::vector<std::string>&,
                                  const std::map<std::string, sdbus::Variant>&, int32_t) {
                std::lock_guard lock(mutex_);
                shown_.push_back(summary + ": " + body);
                return static_cast<uint32_t>(shown_.size());
            });
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    ~NotificationService() { connection_->leaveEventLoop(); }
    std::vector<std::string> Shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::mutex mutex_;
    std::vector<std::string> shown_;
};

class NautilusExtensionEndToEndTest : public program::testing::ProgramProcessTest {
protected:
    void SetUp() override {
        ProgramProcessTest::SetUp();
        if (HasFatalFailure())
            return;
        // The extensions in this process reach kestrune on the private bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus_).c_str(), 1);
        for (const char* lib : {"kestrunefoldericon", "kestrunemenu"})
            ASSERT_EQ(RunShell("'" + BinDir() + "/kestrune-shell' register '" + BinDir() + "/" +
                               lib + ".so' >/dev/null"),
                      0)
                << lib;
        std::string error;
        ASSERT_TRUE(nautilus_.Load(BinDir() + "/libkestrune-nautilus.so", &error)) << error;
    }
    void TearDown() override {
        for (NautilusFileInfo* file : files_)
            g_object_unref(file);
        ProgramProcessTest::TearDown();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    NautilusFileInfo* File(const std::string& path, bool folder = false) {
        files_.push_back(NewFileInfo(path, folder));
        return files_.back();
    }
    std::vector<std::string> EmblemsOf(NautilusFileInfo* file) {
        return nautilus_.Emblems(file, 30s).value_or(std::vector<std::string>{"(no answer)"});
    }
    // Runs the menu entry label for a selection; false when it is missing.
    bool Run(const std::vector<NautilusFileInfo*>& files, const std::string& label) {
        GList* items = nautilus_.MenuItems(files);
        NautilusMenuItem* item = FindItem(items, label);
        if (item)
            nautilus_menu_item_activate(item);
        nautilus_menu_item_list_free(items);
        return item != nullptr;
    }
    static bool Redrawn(NautilusFileInfo* file, int before) {
        return IterateUntil([&] { return InvalidationsOf(file) > before; }, 60s);
    }

    NautilusHarness nautilus_;
    std::vector<NautilusFileInfo*> files_;
};

TEST_F(NautilusExtensionEndToEndTest, DriveItemsShowTheirOverlaysAndTheMenuActsThroughKestrune) {
    MakePhone("NAUT-0001");
    ASSERT_NO_FATAL_FAILURE(ServeDriveK());
    // Its quit below meets a drive busy a moment before: the wait for an
    // idle drive takes half of the bound, the stop (with its pause after the
    // bus object goes) the other half, which must hold on a loaded machine.
    const pid_t kestrune = StartKestrune({}, {"KESTRUNE_QUIT_TIMEOUT_MS=9000"},
                                         process::Stream::AppendTo(root_.path() + "/kestrune.out"),
                                         process::Stream::SameAsStdout());
    const std::string mount = paths::MountPoint('K');
    ASSERT_TRUE(NotesReachTheDrive(mount)) << "the phone's folder never reached the drive";
    const std::string notesPath = mount + "/Test Phone/Phone memory/Notes";
    NautilusFileInfo* notes = File(notesPath, true);
    NautilusFileInfo* list = File(notesPath + "/list.txt");
    const std::string elsewherePath = root_.path() + "/elsewhere.txt";
    std::ofstream(elsewherePath) << "not on the drive\n";
    NautilusFileInfo* elsewhere = File(elsewherePath);

    // A synchronised item carries no overlay; an item elsewhere gets
    // neither emblems nor the menu.
    EXPECT_EQ(EmblemsOf(notes), std::vector<std::string>{});
    EXPECT_EQ(EmblemsOf(list), std::vector<std::string>{});
    EXPECT_EQ(EmblemsOf(elsewhere), std::vector<std::string>{});
    EXPECT_EQ(nautilus_.MenuItems({elsewhere}), nullptr);
    EXPECT_EQ(nautilus_.MenuItems({list, elsewhere}), nullptr);
    GList* items = nautilus_.MenuItems({list});
    EXPECT_EQ(Labels(items), "Kestrune VD\n"
                             "  Call... (disabled)\n"
                             "  Send Message... (disabled)\n"
                             "  Synchronize\n"
                             "  Ignore from Synchronization\n"
                             "  Activate Synchronization\n");
    nautilus_menu_item_list_free(items);

    // The folder is ignored: kestrune marks it and everything in it, and
    // Nautilus is asked to draw the folder and its items again.
    const int notesBefore = InvalidationsOf(notes), listBefore = InvalidationsOf(list);
    ASSERT_TRUE(Run({notes}, "Ignore from Synchronization"));
    EXPECT_TRUE(Redrawn(notes, notesBefore));
    EXPECT_TRUE(Redrawn(list, listBefore));
    const std::vector<std::string> excluded{"kestrunefoldericon-201"};
    EXPECT_EQ(EmblemsOf(notes), excluded);
    EXPECT_EQ(EmblemsOf(list), excluded);
    // The emblem is one the icon theme holds.
    EXPECT_TRUE(std::filesystem::exists(BinDir() + "/../share/icons/hicolor/16x16/emblems/"
                                                   "emblem-kestrunefoldericon-201.png"));

    // The file alone comes back into synchronisation.
    const int listAgain = InvalidationsOf(list);
    ASSERT_TRUE(Run({list}, "Activate Synchronization"));
    EXPECT_TRUE(Redrawn(list, listAgain));
    EXPECT_EQ(EmblemsOf(list), std::vector<std::string>{});
    EXPECT_EQ(EmblemsOf(notes), excluded);

    // kestrune gone, a command says so where the desktop shows messages.
    NotificationService desktop("unix:path=" + bus_);
    EXPECT_EQ(Finish(kestrune, 30s, true), 0);
    ASSERT_TRUE(Run({list}, "Synchronize"));
    EXPECT_TRUE(process::testing::WaitUntil([&] { return !desktop.Shown().empty(); }, 30s));
    EXPECT_EQ(desktop.Shown(),
              std::vector<std::string>{"Kestrune: Cannot access Service Communication Layer"});
}

// The emblems follow an item's record without a reload: a new file whose
// copy to the phone failed carries the "to the phone" emblem while it waits;
// once kestrune has sent it (by itself, after the phone took it again),
// Nautilus is made to ask again and the emblem is gone. No command of the
// extensions' own was involved: the change is seen where kestrune writes.
TEST_F(NautilusExtensionEndToEndTest, EmblemsFollowTheRecordAsKestruneSendsTheFile) {
    const std::string phone = MakePhone("NAUT-0002");
    ASSERT_NO_FATAL_FAILURE(ServeDriveK());
    StartKestrune({}, {}, process::Stream::AppendTo(root_.path() + "/kestrune.out"),
                  process::Stream::SameAsStdout());
    const std::string mount = paths::MountPoint('K');
    ASSERT_TRUE(NotesReachTheDrive(mount)) << "the phone's folder never reached the drive";
    const std::string notes = mount + "/Test Phone/Phone memory/Notes";

    // The phone is full: the new file's copy fails, and it waits.
    ASSERT_EQ(RunShell("'" + BinDir() + "/kestrune-phone' fault NAUT-0002 'memory-full-at 0' " +
                       ">/dev/null"),
              0);
    {
        std::ofstream out(notes + "/new.txt");
        out << "to be sent\n";
    } // its close reports the failure
    NautilusFileInfo* file = File(notes + "/new.txt");
    NautilusFileInfo* list = File(notes + "/list.txt");
    const std::vector<std::string> toPhone{"kestrunefoldericon-202"};
    EXPECT_EQ(EmblemsOf(file), toPhone);
    EXPECT_EQ(EmblemsOf(list), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(phone + "/C/Notes/new.txt"));

    // The phone takes files again: kestrune sends it at its own pace, and
    // the emblem goes without anything asked of Nautilus.
    // As Nautilus does, the emblems are asked for again only when it was
    // made to (the record says "waiting" again before the copy, then
    // "sent").
    ASSERT_EQ(RunShell("'" + BinDir() + "/kestrune-phone' clear-faults NAUT-0002 >/dev/null"), 0);
    std::vector<std::string> shown = toPhone;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!shown.empty() && std::chrono::steady_clock::now() < deadline) {
        const int seen = InvalidationsOf(file);
        if (!Redrawn(file, seen))
            break;
        shown = EmblemsOf(file);
    }
    EXPECT_EQ(shown, std::vector<std::string>{}) << "Nautilus was not asked again once it was sent";
    EXPECT_TRUE(std::filesystem::exists(phone + "/C/Notes/new.txt"));
}

} // namespace
} // namespace kestrune
