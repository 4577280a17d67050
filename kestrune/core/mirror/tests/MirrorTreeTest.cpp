/*
 * Exercises the mirror tree through a fake file system that records each call it receives. The
 * tests cover root and path lookups, when new files and folders are announced or listed and into
 * which map, and who owns entries and folder maps when they are replaced, taken or moved. They
 * also check the ordered scan of maps below a folder and the numbers behind the progress range,
 * transfer size and unique names. Each test starts from an empty tree with no driver, so local
 * paths stay empty.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrune/core/ifilesystem/testing/FakeFileSystem.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/mirror/CFileSystemMap.h"

namespace kestrune {
namespace {

using testing::FakeFileSystem;

class MirrorTreeTest : public ::testing::Test {
protected:
    // tree_ is declared before fs_, so the fake that holds its address is destroyed first.
    MirrorTreeTest() : tree_("{GUID}", nullptr), fs_("My Phone", &tree_) {
        tree_.SetFileSystem(&fs_);
    }

    CFileSystemMap tree_;
    FakeFileSystem fs_;
};

TEST_F(MirrorTreeTest, RootPathGivesTheRootObjectWhateverTheFlags) {
    for (bool create : {false, true}) {
        for (ObjectKind kind : {ObjectKind::File, ObjectKind::Folder}) {
            // The empty name of "\" is checked before create, so even a file kind with create
            // returns the root.
            EXPECT_EQ(tree_.GetObject("\\", {.create = create, .kind = kind, .notify = true}),
                      tree_.GetRootObject());
        }
    }
    EXPECT_EQ(tree_.GetRootObject()->GetPath(), "\\");
    EXPECT_EQ(tree_.GetRootObject()->GetRemotePath(), "\\");
    EXPECT_EQ(tree_.GetFolderObject("\\"), tree_.GetRootObject());
    // The root map is not registered in the folder table.
    EXPECT_TRUE(tree_.GetFolders().empty());
    EXPECT_TRUE(fs_.Calls().empty());
}

TEST_F(MirrorTreeTest, LookupWithoutCreateMakesNothing) {
    EXPECT_EQ(tree_.GetObject("\\Music\\a.mp3"), nullptr);
    EXPECT_TRUE(tree_.GetFolders().empty());
    EXPECT_TRUE(fs_.Calls().empty());
}

TEST_F(MirrorTreeTest, NewFileIsAnnouncedOnceAndItsFolderMapMade) {
    // The default kind is File, so the fake gets CollectRemoteFile and no listing.
    CFileObject* a = tree_.GetObject("\\Music\\a.mp3", {.create = true});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetPath(), "\\Music\\a.mp3");
    EXPECT_EQ(a->IsFolder(), FALSE);
    // The missing folder map is made with both of its paths set to the folder.
    ASSERT_NE(tree_.FindFolderMap("\\Music"), nullptr);
    EXPECT_EQ(tree_.FindFolderMap("\\Music")->GetRemotePath(), "\\Music");
    EXPECT_EQ(fs_.Count("CollectRemoteFile"), 1);
    EXPECT_EQ(fs_.Calls("CollectRemoteFile")[0].path, "\\Music\\a.mp3");
    EXPECT_EQ(fs_.Count("CollectRemoteDirectory"), 0);
    // Found again, not made again.
    EXPECT_EQ(tree_.GetObject("\\Music\\a.mp3", {.create = true}), a);
    EXPECT_EQ(fs_.Count("CollectRemoteFile"), 1);
}

TEST_F(MirrorTreeTest, NewFolderIsListedOnlyWithNotify) {
    CFileObject* quiet =
        tree_.GetObject("\\Music", {.create = true, .kind = ObjectKind::Folder, .notify = false});
    ASSERT_NE(quiet, nullptr);
    EXPECT_EQ(quiet->IsFolder(), TRUE);
    EXPECT_TRUE(fs_.Calls().empty());

    CFileObject* listed =
        tree_.GetObject("\\Video", {.create = true, .kind = ObjectKind::Folder, .notify = true});
    auto calls = fs_.Calls("CollectRemoteDirectory");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].object, listed);
    EXPECT_EQ(calls[0].path, "\\Video");
}

// A new folder's listing goes into a map of the folder's own path. Listed
// into the map that holds the folder, its children would land beside it
// with wrong paths and replace siblings of the same name.
TEST_F(MirrorTreeTest, NewFolderIsListedIntoItsOwnMap) {
    // Registers map "\C:" holding a file whose name the listing below reuses.
    CFileObject* sibling = tree_.GetObject("\\C:\\song.mp3", {.create = true});
    // Sets the entries the fake lists for "\C:\Music".
    fs_.SetListing("\\C:\\Music", {{"song.mp3", false}, {"Live", true}});

    CFileObject* music = tree_.GetObject(
        "\\C:\\Music", {.create = true, .kind = ObjectKind::Folder, .notify = true});
    ASSERT_NE(music, nullptr);
    auto calls = fs_.Calls("CollectRemoteDirectory");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arg, "\\C:\\Music"); // the map given to the listing

    CFileObjectsMap* own = tree_.FindFolderMap("\\C:\\Music");
    ASSERT_NE(own, nullptr);
    // The listed entries take their paths from the own map's path.
    ASSERT_NE(own->FindObject("song.mp3"), nullptr);
    EXPECT_EQ(own->FindObject("song.mp3")->GetPath(), "\\C:\\Music\\song.mp3");
    EXPECT_EQ(own->FindObject("Live")->GetPath(), "\\C:\\Music\\Live");

    CFileObjectsMap* parent = tree_.FindFolderMap("\\C:");
    EXPECT_EQ(parent->FindObject("song.mp3"), sibling);
    EXPECT_EQ(parent->FindObject("Live"), nullptr);
    EXPECT_EQ(parent->GetEntries().size(), 2u); // song.mp3 and Music
}

// A map already registered for the folder holds objects callers may be
// using; the new folder object leaves it as it is.
TEST_F(MirrorTreeTest, NewFolderLeavesAnExistingMapOfItsPathAlone) {
    // Registers map "\C:\Images" before the folder object exists.
    CFileObject* held = tree_.GetObject("\\C:\\Images\\a.jpg", {.create = true});
    fs_.SetListing("\\C:\\Images", {{"a.jpg", false}});
    CFileObject* images = tree_.GetFolderObject("\\C:\\Images");
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(images->IsFolder(), TRUE);
    // No listing happens, because a map of that path was already there.
    EXPECT_EQ(fs_.Count("CollectRemoteDirectory"), 0);
    EXPECT_EQ(tree_.FindFolderMap("\\C:\\Images")->FindObject("a.jpg"), held);
    EXPECT_EQ(held->GetPath(), "\\C:\\Images\\a.jpg");
}

TEST_F(MirrorTreeTest, LookupsAreCaseSensitive) {
    CFileObject* upper =
        tree_.GetObject("\\Music", {.create = true, .kind = ObjectKind::Folder, .notify = false});
    CFileObject* lower =
        tree_.GetObject("\\music", {.create = true, .kind = ObjectKind::Folder, .notify = false});
    EXPECT_NE(upper, lower);
    tree_.GetObject("\\Music\\a.mp3", {.create = true});
    // Neither the folder nor the name matches when the case differs.
    EXPECT_EQ(tree_.GetObject("\\music\\a.mp3"), nullptr);
    EXPECT_EQ(tree_.GetObject("\\Music\\A.mp3"), nullptr);
}

TEST_F(MirrorTreeTest, PathsThatAreNotTreePathsFindNothing) {
    // "" and the two paths without a leading "\" fail SplitTreePath. "\Music\" splits to an empty
    // name whose folder is not "\".
    for (const char* bad : {"", "Music", "\\Music\\", "Music\\a"}) {
        EXPECT_EQ(tree_.GetObject(bad, {.create = true}), nullptr) << bad;
        EXPECT_EQ(tree_.GetFolderObject(bad), nullptr) << bad;
    }
    // Rejection comes before create, so no folder map is made.
    EXPECT_TRUE(tree_.GetFolders().empty());
}

TEST_F(MirrorTreeTest, ProgressRangeCountsFolderEntries) {
    EXPECT_EQ(tree_.GetProgressRange(), 555u);
    tree_.GetObject("\\a.txt", {.create = true}); // a file: no folder yet
    // a.txt sits in map "\" as a file, and with no folder entries the range stays 555.
    EXPECT_EQ(tree_.GetProgressRange(), 555u);
    for (const char* p : {"\\A\\1", "\\A\\2", "\\A\\3", "\\B\\1", "\\B\\2", "\\B\\3", "\\B\\4"}) {
        // Each path makes a folder object in map "\A" or "\B", not objects "A" and "B" in map "\".
        tree_.GetObject(p, {.create = true, .kind = ObjectKind::Folder, .notify = false});
    }
    tree_.GetObject("\\B\\x.txt", {.create = true});
    // There are seven folder entries, three in "\A" and four in "\B", and x.txt is a file: 7 * 55
    // = 385.
    EXPECT_EQ(tree_.GetProgressRange(), 385u);
}

TEST_F(MirrorTreeTest, DrivePathNamesThePhoneFolder) {
    CFileObject* a = tree_.GetObject("\\C:\\a.txt", {.create = true});
    // The root's path "\" gives the trailing separator after "My Phone".
    EXPECT_EQ(a->GetDrivePath(), "\\My Phone\\C:\\a.txt");
    EXPECT_EQ(tree_.GetRootObject()->GetDrivePath(), "\\My Phone\\");

    tree_.SetFileSystem(nullptr);
    // With no file system the drive path is empty, though GetPath still works.
    EXPECT_EQ(a->GetDrivePath(), "");
    // Made without a parent, no map owns it, so it can live on the stack.
    CFileObject orphan("x", ObjectKind::File, nullptr);
    EXPECT_EQ(orphan.GetPath(), "");
    EXPECT_EQ(orphan.GetDrivePath(), "");
    EXPECT_EQ(orphan.GetParentFolderObject(), nullptr);
}

// Replacing an entry destroys the object it held (LeakSanitizer sees one
// that is not); an object moves between maps by being taken out of one and
// entered into the other.
TEST_F(MirrorTreeTest, ReplacedEntryIsDestroyedAndObjectsMoveBetweenMaps) {
    CFileObjectsMap* map = tree_.GetObject("\\C:\\x", {.create = true})->GetParent();
    // Handed to map by its constructor, replacing the object made above.
    CFileObject* second = new CFileObject("x", ObjectKind::File, map);
    EXPECT_EQ(map->FindObject("x"), second);
    EXPECT_EQ(second->GetParent(), map);

    // Ownership returns to the caller and the back-pointer is cleared.
    std::unique_ptr<CFileObject> taken = map->RemoveObject("x");
    EXPECT_EQ(taken.get(), second);
    EXPECT_EQ(second->GetParent(), nullptr);
    EXPECT_EQ(map->FindObject("x"), nullptr);
    EXPECT_EQ(map->RemoveObject("x"), nullptr); // nothing there any more

    // This map is outside the tree's table; it owns second once added and destroys it at scope
    // end.
    CFileObjectsMap other(&tree_);
    other.SetPath("\\D:");
    EXPECT_EQ(other.AddObject("y", std::move(taken)), second);
    EXPECT_EQ(other.FindObject("y"), second);
    EXPECT_EQ(second->GetParent(), &other);
    EXPECT_EQ(second->GetName(), "y");
    // The path follows the new map's path and the new name.
    EXPECT_EQ(second->GetPath(), "\\D:\\y");

    EXPECT_EQ(other.AddObject("z", nullptr), nullptr);
    // AddObject returns before touching the table, so no empty slot is left under "z".
    EXPECT_EQ(other.FindObject("z"), nullptr);
}

TEST_F(MirrorTreeTest, ReplacedFolderMapIsDestroyedWithItsEntries) {
    tree_.GetObject("\\C:\\a.txt", {.create = true});
    auto fresh = std::make_unique<CFileObjectsMap>(&tree_);
    fresh->SetPath("\\C:");
    fresh->SetRemotePath("\\C:");
    CFileObject* b = new CFileObject("b.txt", ObjectKind::File, fresh.get());
    // Replaces the registered "\C:" map, destroying it and a.txt with it.
    CFileObjectsMap* raw = tree_.AddFolderMap("\\C:", std::move(fresh));
    EXPECT_EQ(tree_.FindFolderMap("\\C:"), raw);
    EXPECT_EQ(tree_.GetObject("\\C:\\a.txt"), nullptr);
    EXPECT_EQ(tree_.GetObject("\\C:\\b.txt"), b);

    tree_.RemoveFolderMap("\\C:");
    EXPECT_EQ(tree_.FindFolderMap("\\C:"), nullptr);
    tree_.RemoveFolderMap("\\C:"); // nothing there: nothing happens
}

// The maps at a folder and below it, and only those: a sibling whose name
// begins with the folder's (sorting between it and its sub-folders) is not
// below it; maps taken out or removed are no longer found.
TEST_F(MirrorTreeTest, FolderMapsFromFindsAFolderAndWhatLiesBelowIt) {
    // Each file makes only its own folder's map. "\a b" and "\a!" sort between "\a" and "\a\"
    // because space and "!" come before "\".
    for (const char* file :
         {"\\a\\x", "\\a\\b\\x", "\\a\\b\\c\\x", "\\a b\\x", "\\a!\\x", "\\ab\\x", "\\b\\x"}) {
        ASSERT_NE(tree_.GetObject(file, {.create = true}), nullptr) << file;
    }
    using Paths = std::vector<std::string>;
    EXPECT_EQ(tree_.FolderMapsFrom("\\a"), (Paths{"\\a", "\\a\\b", "\\a\\b\\c"}));
    EXPECT_EQ(tree_.FolderMapsFrom("\\a\\b\\c"), (Paths{"\\a\\b\\c"}));
    // "\a\x" is a file, so no map has that path.
    EXPECT_EQ(tree_.FolderMapsFrom("\\a\\x"), Paths{});
    // Every path begins with "\", and "\" has no map itself, so all seven come in set order.
    EXPECT_EQ(tree_.FolderMapsFrom("\\"),
              (Paths{"\\a", "\\a b", "\\a!", "\\a\\b", "\\a\\b\\c", "\\ab", "\\b"}));

    // A map below a folder that has none of its own is still found.
    tree_.RemoveFolderMap("\\a");
    EXPECT_EQ(tree_.FolderMapsFrom("\\a"), (Paths{"\\a\\b", "\\a\\b\\c"}));
    std::unique_ptr<CFileObjectsMap> taken = tree_.TakeFolderMap("\\a\\b");
    ASSERT_NE(taken, nullptr);
    // Taking a map removes its path from the ordered set too.
    EXPECT_EQ(tree_.FolderMapsFrom("\\a"), (Paths{"\\a\\b\\c"}));
    tree_.AddFolderMap("\\a\\b", std::move(taken));
    // Adding the map back restores its path.
    EXPECT_EQ(tree_.FolderMapsFrom("\\a"), (Paths{"\\a\\b", "\\a\\b\\c"}));
}

// The folder object of an entry's folder is looked up each time: once the
// grandparent is listed again, the old folder object is gone.
TEST_F(MirrorTreeTest, ParentFolderObjectFollowsANewListing) {
    CFileObject* song = tree_.GetObject("\\C:\\Music\\song.mp3", {.create = true});
    // Makes folder object "Music" in a new map "\C:" without listing it, since a map for
    // "\C:\Music" exists.
    CFileObject* first = song->GetParentFolderObject();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetPath(), "\\C:\\Music");
    // The object is found again by path, not made again.
    EXPECT_EQ(song->GetParentFolderObject(), first);

    auto relisted = std::make_unique<CFileObjectsMap>(&tree_);
    relisted->SetPath("\\C:");
    relisted->SetRemotePath("\\C:");
    CFileObject* second = new CFileObject("Music", ObjectKind::Folder, relisted.get());
    second->SetMobileDrive("C:");
    tree_.AddFolderMap("\\C:", std::move(relisted)); // destroys the first Music object

    // The lookup by path finds the object in the replacement map; song's own map was not touched.
    CFileObject* now = song->GetParentFolderObject();
    EXPECT_EQ(now, second);
    EXPECT_EQ(now->GetMobileDrive(), "C:");
}

TEST_F(MirrorTreeTest, FolderObjectOfAFolderBelowTheTopIsNeverTheRoot) {
    // Name "C:" is not empty, so this is a new object in a new map "\". It is listed because no
    // "\C:" map exists yet.
    CFileObject* drive = tree_.GetFolderObject("\\C:");
    ASSERT_NE(drive, nullptr);
    EXPECT_NE(drive, tree_.GetRootObject());
    EXPECT_EQ(drive->GetPath(), "\\C:");
    EXPECT_EQ(drive->IsFolder(), TRUE);
    EXPECT_EQ(fs_.Count("CollectRemoteDirectory"), 1);
    // The second call finds the object in map "\" and lists nothing.
    EXPECT_EQ(tree_.GetFolderObject("\\C:"), drive);
    EXPECT_EQ(fs_.Count("CollectRemoteDirectory"), 1);
}

TEST_F(MirrorTreeTest, PendingTransferSizeCountsFilesWithADecision) {
    CFileObjectsMap map(&tree_);
    // The map on the stack owns each object handed to it by a constructor.
    auto* up = new CFileObject("up", ObjectKind::File, &map, 100);
    up->SetSyncAction(SyncTarget::Mobile);
    auto* down = new CFileObject("down", ObjectKind::File, &map, 20);
    down->SetSyncAction(SyncTarget::LocalPC);
    // No action is set, so the default None keeps its 5000 bytes out.
    new CFileObject("same", ObjectKind::File, &map, 5000);
    // A folder is skipped whatever its action or size.
    auto* folder = new CFileObject("dir", ObjectKind::Folder, &map, 7);
    folder->SetSyncAction(SyncTarget::LocalPC);
    EXPECT_EQ(map.GetPendingTransferSize(), 120u);
}

TEST_F(MirrorTreeTest, UniqueNamesTakeTheFirstFreeNumber) {
    CFileObjectsMap map(&tree_);
    // The taken names are a.txt, a(1).txt and dir(1).
    new CFileObject("a.txt", ObjectKind::File, &map);
    new CFileObject("a(1).txt", ObjectKind::File, &map);
    new CFileObject("dir(1)", ObjectKind::Folder, &map);
    struct Case {
        const char* in;
        bool folder;
        const char* out;
    };
    const Case cases[] = {{"a.txt", false, "a(2).txt"},
                          {"b", false, "b(1)"},
                          {"x.tar.gz", false, "x.tar(1).gz"},
                          {"dir", true, "dir(2)"},
                          {"new", true, "new(1)"}};
    for (const Case& c : cases) {
        std::string name = c.in;
        // MakeUniqueFileName and MakeUniqueFolderName only rewrite the string and never insert, so
        // every case sees the same three entries.
        EXPECT_EQ(c.folder ? map.MakeUniqueFolderName(name) : map.MakeUniqueFileName(name), 1);
        EXPECT_EQ(name, c.out);
    }
}

TEST_F(MirrorTreeTest, ClassNames) {
    CFileObjectsMap map(&tree_);
    // Each override of GetClassName returns its own class's name.
    EXPECT_STREQ(tree_.GetClassName(), "CFileSystemMap");
    EXPECT_STREQ(map.GetClassName(), "CFileObjectsMap");
    EXPECT_STREQ(tree_.GetRootObject()->GetClassName(), "CFileObject");
}

} // namespace
} // namespace kestrune
