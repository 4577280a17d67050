// Registration of the real library through the host, the overlays it then
// shows for the drive's items, and unregistration leaving the registry as it
// was.
#include "common/shellext/testing/HostRun.h"
#include "common/shellext/testing/RegistryKeys.h"
#include "common/shellext/testing/ShellTestDrive.h"
#include "platform/registry/RegKey.h"
#include "platform/shell/HandlerRegistry.h"
#include "platform/shell/IconFile.h"
#include "platform/shell/testing/RegistryDump.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

using namespace kestrune;
using namespace kestrune::shellext::testing;

namespace {

// The keys every system has before any extension registers.
void SystemKeys() {
    // Roots that registration writes beneath, created empty as a fresh system has them.
    CreateRegKeys(HKEY_CLASSES_ROOT, {"CLSID", "AppID", "TypeLib", "Interface"});
    RegKey key;
    // A value belonging to another program sits in the overlay key, so unregistration must delete
    // only its own values and keep this one.
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, shell::kOverlayIdentifiersKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("OtherProgram", "{00000000-0000-0000-0000-000000000001}"),
              ERROR_SUCCESS);
}

} // namespace

TEST(FolderIconRegistration, RegisteredOverlaysShowInTheHostAndUnregisterLeavesNoTrace) {
    ShellTestDrive drive;
    SystemKeys();
    // The snapshot taken before registration, which the state after unregistration must match
    // exactly.
    const std::string before = shell::testing::DumpRegistry();
    const std::string lib = Library("kestrunefoldericon");

    // Registration runs in a separate host process against the built library. Its output is shown
    // if it fails.
    auto r = RunHost({"register", lib});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string overlays = shell::kOverlayIdentifiersKey;
    // Two overlay entries are read as named values of the key. The remote one is read as the
    // default value of a subkey of that name.
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, overlays, "ServiceOverlayFolderIcon"),
              "{9EDDAE1E-B2CA-42F8-B345-5113D394674D}");
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, overlays, "ServiceOverlaySyncLo"),
              "{D56406D7-89A8-427F-841A-A4A1214B3594}");
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, overlays + "\\ServiceOverlaySyncRe"),
              "{1514F53F-4E85-4664-B963-20C050D05BE2}");
    const std::string cls = "CLSID\\{D56406D7-89A8-427F-841A-A4A1214B3594}";
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, cls), "FileSyncToLocal Class");
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, cls + "\\InprocServer32"), lib);
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, cls + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, cls, "AppID"), "{B4DC9765-EA78-45A8-A8B5-10E4F6ED2D6D}");
    // The version-independent name and its CurVer target are spelled exactly as shown here.
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, "ServiceOverlayFolderIcon.FileSyncToLoca\\CurVer"),
              "ServiceOverlayFolderIcon.FileSyncToLo.1");
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, "AppID\\kestrunefoldericon.dll", "AppID"),
              "{B4DC9765-EA78-45A8-A8B5-10E4F6ED2D6D}");
    // Registering twice changes nothing.
    const std::string once = shell::testing::DumpRegistry();
    // A second registration must leave the dump unchanged.
    ASSERT_EQ(RunHost({"register", lib}).exitCode, 0);
    EXPECT_EQ(shell::testing::DumpRegistry(), once);

    const std::string icons = shell::IconResourceFolder(lib);
    drive.File("P\\down.jpg");
    // MobileFile with SyncOff 1 and target LocalPC should draw the cross and the left triangle.
    drive.SetRecord("P\\down.jpg", MakeRecord(SyncRecordKind::MobileFile, 1, SyncTarget::LocalPC));
    drive.File("P\\plain.jpg");
    {
        // No driver: no marks.
        r = RunHost({"overlay", drive.Local("P\\down.jpg")});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.out, drive.Local("P\\down.jpg") + "\t-\n");
    }
    {
        // While this object is in scope, the host's driver probe is answered as present.
        ProbeAnswerer driver;
        r = RunHost({"overlay", drive.Local("P\\down.jpg"), drive.Local("P\\plain.jpg")});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        // The icon shown is the first overlay's: the cross, resource 201.
        EXPECT_EQ(r.out, drive.Local("P\\down.jpg") +
                             "\tServiceOverlayFolderIcon ServiceOverlaySyncLo\t" + icons +
                             "/201.ico\n" + drive.Local("P\\plain.jpg") + "\t-\n");
    }

    r = RunHost({"unregister", lib});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Unregistration restores every key and value, including the other program's overlay entry.
    EXPECT_EQ(shell::testing::DumpRegistry(), before);
}

TEST(FolderIconRegistration, ReadOnlyMachineHiveIsAccessDenied) {
    ShellTestDrive drive;
    // The variable is set only around this one run and removed right after, so other tests see a
    // writable machine hive.
    setenv("KESTRUNE_HKLM_READONLY", "1", 1);
    const auto r = RunHost({"register", Library("kestrunefoldericon")});
    unsetenv("KESTRUNE_HKLM_READONLY");
    EXPECT_NE(r.exitCode, 0);
    // The run must fail and print this code.
    EXPECT_NE(r.out.find("0x80070005"), std::string::npos) << r.out;
}

// Every overlay has its icon: the host names the icon file each overlay
// shows, the file holds the icon at every size, and a picture of the items
// shows each mark over its item.
TEST(FolderIconRegistration, EveryOverlayShowsItsOwnIcon) {
    ShellTestDrive drive;
    SystemKeys();
    const std::string lib = Library("kestrunefoldericon");
    ASSERT_EQ(RunHost({"register", lib}).exitCode, 0);
    const std::string icons = shell::IconResourceFolder(lib);
    struct Case {
        const char* item;
        bool folder;
        SyncRecord record;
        const char* overlay;
        const char* icon;
    };
    const Case cases[] = {
        {"P\\Ignored", true, MakeRecord(SyncRecordKind::Ignored), "ServiceOverlayFolderIcon",
         "201.ico"},
        {"P\\up.jpg", false, MakeRecord(SyncRecordKind::MobileFile, 0, SyncTarget::Mobile),
         "ServiceOverlaySyncRe", "202.ico"},
        {"P\\down.jpg", false, MakeRecord(SyncRecordKind::MobileFile, 0, SyncTarget::LocalPC),
         "ServiceOverlaySyncLo", "204.ico"},
    };
    // The picture option asks the host to also draw the items with their overlays into a PNG,
    // which the pixel check below reads.
    std::vector<std::string> args{"overlay", "--picture", drive.Root() + "/overlays.png"};
    std::string expected;
    for (const Case& c : cases) {
        if (c.folder) {
            drive.Folder(c.item);
        } else {
            drive.File(c.item);
        }
        drive.SetRecord(c.item, c.record);
        args.push_back(drive.Local(c.item));
        expected += drive.Local(c.item) + "\t" + c.overlay + "\t" + icons + "/" + c.icon + "\n";
        // Each icon file must hold PNG images at 16, 24, 32, 48 and 64 pixels, and each image must
        // decode.
        const auto images = shell::ReadIconFile(icons + "/" + c.icon);
        ASSERT_TRUE(images) << c.icon;
        std::vector<int> sizes;
        for (const auto& image : *images) {
            sizes.push_back(image.width);
            EXPECT_FALSE(
                QImage::fromData(image.png.data(), static_cast<int>(image.png.size())).isNull());
        }
        EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64})) << c.icon;
    }
    // The fourth icon, two triangles, is a resource no overlay uses.
    EXPECT_EQ(shell::IconFileOf(lib, 3), icons + "/205.ico");

    ProbeAnswerer driver;
    const auto r = RunHost(args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Searched as a substring, so other lines in the output do not matter.
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    // In the picture each row's icon carries its mark top right: red, green,
    // red.
    const QImage picture(QString::fromStdString(drive.Root() + "/overlays.png"));
    ASSERT_FALSE(picture.isNull());
    // Three equal rows. In each one, the top half at x from 28 to 51 is scanned for the mark.
    const int rowHeight = picture.height() / 3;
    const bool green[] = {false, true, false};
    for (int row = 0; row < 3; ++row) {
        int marked = 0;
        for (int y = row * rowHeight; y < row * rowHeight + rowHeight / 2; ++y) {
            for (int x = 28; x < 52; ++x) {
                const QColor p = picture.pixelColor(x, y);
                const int own = green[row] ? p.green() : p.red();
                const int other =
                    green[row] ? std::max(p.red(), p.blue()) : std::max(p.green(), p.blue());
                // A pixel counts when its own channel is more than twice the larger of the other
                // two. For example, (200, 40, 30) counts as red because 200 > 80.
                marked += own > 2 * other ? 1 : 0;
            }
        }
        EXPECT_GT(marked, 20) << "row " << row;
    }
    // Unregistering leaves the registry clean for later tests.
    ASSERT_EQ(RunHost({"unregister", lib}).exitCode, 0);
}
