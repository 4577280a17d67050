// The access checks of the daemon against what the local file system does,
// as tables: the owner's, group's and others' bits, the capabilities that
// override them, the sticky folder, and the rules for changing attributes.
#include "platform/fsd/daemon/FsdPermissions.h"

#include <gtest/gtest.h>

#include <linux/capability.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kestrune::fsd;

namespace {

// ME is the caller and OTHER owns the items that are not the caller's.
constexpr uid_t ME = 1000;
constexpr uid_t OTHER = 2000;
// The caller's primary group is MY_GROUP and its one supplementary group is EXTRA_GROUP; the
// caller is not in OTHER_GROUP.
constexpr gid_t MY_GROUP = 100;
constexpr gid_t EXTRA_GROUP = 300;
constexpr gid_t OTHER_GROUP = 200;

// Builds a capability set by setting bit c for each capability number c; an empty list gives 0.
std::uint64_t Caps(std::initializer_list<int> caps) {
    std::uint64_t bits = 0;
    for (int c : caps) {
        bits |= std::uint64_t{1} << c;
    }
    return bits;
}

// Only the mode and the owner are set, and every other field stays zero, since the checks read
// nothing else.
struct stat Item(mode_t mode, uid_t uid = ME, gid_t gid = MY_GROUP) {
    struct stat st {};
    st.st_mode = mode;
    st.st_uid = uid;
    st.st_gid = gid;
    return st;
}

// The usual caller: ME in MY_GROUP with EXTRA_GROUP as a supplementary group, holding only the
// given capabilities.
FsdCaller Me(std::uint64_t caps = 0) {
    return FsdCaller(ME, MY_GROUP, {EXTRA_GROUP}, caps);
}

} // namespace

TEST(FsdPermissions, ModeBitsOfTheCallersClassDecide) {
    struct Case {
        const char* what;
        struct stat item;
        int mask;
        std::uint64_t caps;
        int expected;
    };
    // The owner's, group's or others' bits are chosen by the caller's class alone.
    // CAP_DAC_OVERRIDE grants everything except running a file that has no execute bit at all, as
    // in "override runs no 0644". CAP_DAC_READ_SEARCH grants reading files and reading or
    // searching folders, but never writing.
    const std::vector<Case> cases = {
        {"owner reads 0400", Item(S_IFREG | 0400), MAY_READ_FROM, 0, 0},
        {"owner writes 0444", Item(S_IFREG | 0444), MAY_WRITE_TO, 0, EACCES},
        // The owner's bits stand although the group's would allow.
        {"owner writes 0466", Item(S_IFREG | 0466), MAY_WRITE_TO, 0, EACCES},
        {"group writes 0446", Item(S_IFREG | 0446, OTHER), MAY_WRITE_TO, 0, EACCES},
        {"group reads 0040", Item(S_IFREG | 0040, OTHER), MAY_READ_FROM, 0, 0},
        {"extra group reads 0040", Item(S_IFREG | 0040, OTHER, EXTRA_GROUP), MAY_READ_FROM, 0, 0},
        {"other reads 0440", Item(S_IFREG | 0440, OTHER, OTHER_GROUP), MAY_READ_FROM, 0, EACCES},
        {"other reads 0004", Item(S_IFREG | 0004, OTHER, OTHER_GROUP), MAY_READ_FROM, 0, 0},
        {"search 0644 folder", Item(S_IFDIR | 0644), MAY_EXECUTE, 0, EACCES},
        {"override searches", Item(S_IFDIR | 0000), MAY_EXECUTE, Caps({CAP_DAC_OVERRIDE}), 0},
        {"override writes", Item(S_IFREG | 0444, OTHER), MAY_WRITE_TO, Caps({CAP_DAC_OVERRIDE}), 0},
        {"override runs 0100", Item(S_IFREG | 0100, OTHER), MAY_EXECUTE, Caps({CAP_DAC_OVERRIDE}),
         0},
        {"override runs no 0644", Item(S_IFREG | 0644), MAY_EXECUTE, Caps({CAP_DAC_OVERRIDE}),
         EACCES},
        {"read-search reads", Item(S_IFREG | 0000), MAY_READ_FROM, Caps({CAP_DAC_READ_SEARCH}), 0},
        {"read-search writes no", Item(S_IFREG | 0000), MAY_WRITE_TO, Caps({CAP_DAC_READ_SEARCH}),
         EACCES},
        {"read-search searches", Item(S_IFDIR | 0000), MAY_EXECUTE | MAY_READ_FROM,
         Caps({CAP_DAC_READ_SEARCH}), 0},
        {"read-search changes no folder", Item(S_IFDIR | 0555), MAY_WRITE_TO,
         Caps({CAP_DAC_READ_SEARCH}), EACCES},
    };
    // Each case gets a fresh caller built with that case's capabilities.
    for (const Case& c : cases) {
        FsdCaller caller = Me(c.caps);
        EXPECT_EQ(MayAccess(caller, c.item, c.mask), c.expected) << c.what;
    }
}

TEST(FsdPermissions, NamesInAFolderNeedItsWriteAndSearchAndItsStickyBit) {
    FsdCaller me = Me();
    // Adding a name needs both write and search on the folder, so 0555 lacks write and 0600 lacks
    // search.
    EXPECT_EQ(MayCreateIn(me, Item(S_IFDIR | 0755)), 0);
    EXPECT_EQ(MayCreateIn(me, Item(S_IFDIR | 0555)), EACCES);
    EXPECT_EQ(MayCreateIn(me, Item(S_IFDIR | 0600)), EACCES);

    // A sticky folder owned by someone else: deleting needs the caller to own either the item or
    // the folder, or to hold CAP_FOWNER; otherwise the result is EPERM, not EACCES.
    const struct stat sticky = Item(S_IFDIR | 01777, OTHER, OTHER_GROUP);
    EXPECT_EQ(MayDelete(me, sticky, Item(S_IFREG | 0644)), 0);                       // mine
    EXPECT_EQ(MayDelete(me, sticky, Item(S_IFREG | 0666, OTHER + 1)), EPERM);        // theirs
    EXPECT_EQ(MayDelete(me, Item(S_IFDIR | 01777), Item(S_IFREG | 0666, OTHER)), 0); // my folder
    FsdCaller owner = Me(Caps({CAP_FOWNER}));
    EXPECT_EQ(MayDelete(owner, sticky, Item(S_IFREG | 0666, OTHER + 1)), 0);

    // A folder moving to another parent needs its own write permission.
    const struct stat dir = Item(S_IFDIR | 0755);
    const struct stat lockedFolder = Item(S_IFDIR | 0555);
    // With the last argument true the locked folder stays under its own parent and needs no write
    // on itself. With false it moves to another parent, and its 0555 mode refuses that.
    EXPECT_EQ(MayRename(me, dir, lockedFolder, dir, nullptr, true), 0);
    EXPECT_EQ(MayRename(me, dir, lockedFolder, Item(S_IFDIR | 0755), nullptr, false), EACCES);
    // A plain file that moves needs write on the target parent, and 0555 lacks it.
    EXPECT_EQ(MayRename(me, dir, Item(S_IFREG | 0444), Item(S_IFDIR | 0555), nullptr, false),
              EACCES);
    const struct stat theirs = Item(S_IFREG | 0666, OTHER + 1);
    // An existing target in a sticky folder that belongs to another user cannot be replaced, which
    // gives EPERM.
    EXPECT_EQ(MayRename(me, dir, Item(S_IFREG | 0644), sticky, &theirs, false), EPERM);
}

TEST(FsdPermissions, OpensAskWhatTheirFlagsDo) {
    FsdCaller me = Me();
    const struct stat readOnly = Item(S_IFREG | 0444);
    EXPECT_EQ(MayOpen(me, readOnly, O_RDONLY), 0);
    EXPECT_EQ(MayOpen(me, readOnly, O_WRONLY), EACCES);
    EXPECT_EQ(MayOpen(me, readOnly, O_RDWR), EACCES);
    // O_TRUNC asks for write even when the access mode is O_RDONLY.
    EXPECT_EQ(MayOpen(me, readOnly, O_RDONLY | O_TRUNC), EACCES);
    // Write-only access needs only the write bit, with or without O_APPEND.
    EXPECT_EQ(MayOpen(me, Item(S_IFREG | 0200), O_WRONLY | O_APPEND), 0);
    EXPECT_EQ(MayOpen(me, Item(S_IFREG | 0200), O_RDONLY), EACCES);
    // The owner's bits 3 give write and search but no read, so listing the folder is refused.
    EXPECT_EQ(MayOpen(me, Item(S_IFDIR | 0311), O_RDONLY | O_DIRECTORY), EACCES);
}

TEST(FsdPermissions, AttributeChangesFollowTheOwnerRules) {
    struct Case {
        const char* what;
        struct stat item;
        FsdAttributeChange change;
        std::uint64_t caps;
        int expected;
    };
    FsdAttributeChange chmod;
    chmod.Mode = true;
    chmod.NewMode = S_IFREG | 0600;
    FsdAttributeChange dropIds; // what the kernel sends after a write
    dropIds.Mode = true;
    dropIds.NewMode = S_IFREG | 0757;
    FsdAttributeChange giveAway;
    giveAway.Uid = true;
    giveAway.NewUid = OTHER;
    FsdAttributeChange toMyGroup;
    toMyGroup.Gid = true;
    toMyGroup.NewGid = EXTRA_GROUP;
    FsdAttributeChange toOtherGroup;
    toOtherGroup.Gid = true;
    toOtherGroup.NewGid = OTHER_GROUP;
    FsdAttributeChange truncate;
    truncate.Size = true;
    FsdAttributeChange ftruncate = truncate;
    ftruncate.ThroughHandle = true;
    FsdAttributeChange setTimes;
    setTimes.TimesGiven = true;
    FsdAttributeChange touch;
    touch.TimesNow = true;
    // Changing the mode, the times or the owner needs ownership or a capability, and a refusal
    // gives EPERM. A size change needs write permission, which gives EACCES, unless it goes
    // through an open handle. Setting the times to now needs ownership or write permission.
    const std::vector<Case> cases = {
        {"owner chmod", Item(S_IFREG | 0644), chmod, 0, 0},
        {"other chmod", Item(S_IFREG | 0666, OTHER), chmod, 0, EPERM},
        {"fowner chmod", Item(S_IFREG | 0644, OTHER), chmod, Caps({CAP_FOWNER}), 0},
        {"writer drops set-ids", Item(S_IFREG | 06757, OTHER, OTHER_GROUP), dropIds, 0, 0},
        {"reader drops no set-ids", Item(S_IFREG | 06757, OTHER), dropIds, 0, EPERM},
        {"owner gives away", Item(S_IFREG | 0644), giveAway, 0, EPERM},
        {"chown gives away", Item(S_IFREG | 0644), giveAway, Caps({CAP_CHOWN}), 0},
        {"owner to own group", Item(S_IFREG | 0644), toMyGroup, 0, 0},
        {"owner to other group", Item(S_IFREG | 0644), toOtherGroup, 0, EPERM},
        {"other to own group", Item(S_IFREG | 0666, OTHER), toMyGroup, 0, EPERM},
        {"truncate read-only", Item(S_IFREG | 0444), truncate, 0, EACCES},
        {"ftruncate read-only", Item(S_IFREG | 0444), ftruncate, 0, 0},
        {"other sets times", Item(S_IFREG | 0666, OTHER), setTimes, 0, EPERM},
        {"owner sets times", Item(S_IFREG | 0444), setTimes, 0, 0},
        {"writer touches", Item(S_IFREG | 0666, OTHER), touch, 0, 0},
        {"reader touches", Item(S_IFREG | 0644, OTHER), touch, 0, EACCES},
        {"owner touches read-only", Item(S_IFREG | 0444), touch, 0, 0},
    };
    for (const Case& c : cases) {
        FsdCaller caller = Me(c.caps);
        // The mode to apply is written out through this pointer. This table checks only the
        // returned error.
        mode_t mode = 0;
        EXPECT_EQ(MaySetAttributes(caller, c.item, c.change, &mode), c.expected) << c.what;
    }
}

// A chmod that asks for set-group-ID is not refused when the caller is outside the file's group.
// The call still succeeds, but the bit is dropped from the mode given back, unless the caller
// holds CAP_FSETID.
TEST(FsdPermissions, TheSetGroupIdBitNeedsTheGroup) {
    FsdAttributeChange chmod;
    chmod.Mode = true;
    chmod.NewMode = S_IFREG | 02755;
    mode_t mode = 0;
    FsdCaller me = Me();
    ASSERT_EQ(MaySetAttributes(me, Item(S_IFREG | 0755, ME, OTHER_GROUP), chmod, &mode), 0);
    EXPECT_EQ(mode, S_IFREG | 0755);
    ASSERT_EQ(MaySetAttributes(me, Item(S_IFREG | 0755, ME, EXTRA_GROUP), chmod, &mode), 0);
    EXPECT_EQ(mode, S_IFREG | 02755);
    FsdCaller fsetid = Me(Caps({CAP_FSETID}));
    ASSERT_EQ(MaySetAttributes(fsetid, Item(S_IFREG | 0755, ME, OTHER_GROUP), chmod, &mode), 0);
    EXPECT_EQ(mode, S_IFREG | 02755);
}

// Set-user-ID is always dropped without CAP_FSETID. Set-group-ID is dropped when the group's
// execute bit is set, and otherwise only when the caller is not in the file's group. A folder's
// mode is never changed.
TEST(FsdPermissions, AWriteDropsTheSetIdBitsTheCallerMayNotKeep) {
    struct Case {
        const char* what;
        struct stat item;
        std::uint64_t caps;
        mode_t expected;
    };
    const std::vector<Case> cases = {
        {"set-user-ID", Item(S_IFREG | 04755), 0, S_IFREG | 0755},
        {"set-group-ID of a program", Item(S_IFREG | 02755), 0, S_IFREG | 0755},
        {"set-group-ID, not a program, my group", Item(S_IFREG | 02644), 0, S_IFREG | 02644},
        {"set-group-ID, not a program, another group", Item(S_IFREG | 02644, ME, OTHER_GROUP), 0,
         S_IFREG | 0644},
        {"both, by who may keep them", Item(S_IFREG | 06755), Caps({CAP_FSETID}), S_IFREG | 06755},
        {"a folder keeps its bits", Item(S_IFDIR | 02755), 0, S_IFDIR | 02755},
    };
    for (const Case& c : cases) {
        FsdCaller caller = Me(c.caps);
        EXPECT_EQ(ModeAfterWrite(caller, c.item), c.expected) << c.what;
    }
}

// Reading a user attribute needs read on the item, and writing one needs write. A symbolic link
// has none to read, which gives ENODATA, and allows none to be set, which gives EPERM. A sticky
// folder allows writing only to its owner.
TEST(FsdPermissions, UserAttributesAreReadAndWrittenAsTheItem) {
    FsdCaller me = Me();
    EXPECT_EQ(MayUseUserAttribute(me, Item(S_IFREG | 0444), false), 0);
    EXPECT_EQ(MayUseUserAttribute(me, Item(S_IFREG | 0444), true), EACCES);
    EXPECT_EQ(MayUseUserAttribute(me, Item(S_IFREG | 0200), false), EACCES);
    EXPECT_EQ(MayUseUserAttribute(me, Item(S_IFLNK | 0777), false), ENODATA);
    EXPECT_EQ(MayUseUserAttribute(me, Item(S_IFLNK | 0777), true), EPERM);
    EXPECT_EQ(MayUseUserAttribute(me, Item(S_IFDIR | 01777, OTHER), true), EPERM);
    EXPECT_EQ(MayUseUserAttribute(me, Item(S_IFDIR | 01777), true), 0);
}

// The loaders are lambdas without captures that take a context pointer, here nullptr, so they
// count their calls in statics.
TEST(FsdPermissions, GroupsAndCapabilitiesAreReadOnlyWhenNeeded) {
    static int groupLoads = 0;
    static int capLoads = 0;
    FsdCaller caller(
        ME, MY_GROUP,
        [](void*) {
            ++groupLoads;
            return std::vector<gid_t>{EXTRA_GROUP};
        },
        [](void*) {
            ++capLoads;
            return std::uint64_t{0};
        },
        nullptr);
    EXPECT_EQ(MayAccess(caller, Item(S_IFREG | 0644), MAY_READ_FROM), 0);
    // The owner's case is decided from the user ID alone.
    EXPECT_EQ(groupLoads + capLoads, 0);
    // A match on a group loads the groups. The denial that follows needs the capabilities to rule
    // out an override. The groups are not loaded a second time, since the counts stay at one.
    EXPECT_EQ(MayAccess(caller, Item(S_IFREG | 0040, OTHER, EXTRA_GROUP), MAY_READ_FROM), 0);
    EXPECT_EQ(MayAccess(caller, Item(S_IFREG | 0400, OTHER, OTHER_GROUP), MAY_READ_FROM), EACCES);
    EXPECT_EQ(groupLoads, 1);
    EXPECT_EQ(capLoads, 1);
}

TEST(FsdPermissions, TheCallersCapabilitiesComeFromItsStatus) {
    // This process's own, as the kernel shows them.
    const std::uint64_t mine = CapabilitiesOf(::gettid(), ::getuid());
    // The "e" flag opens the file with close-on-exec.
    FILE* f = std::fopen("/proc/self/status", "re");
    ASSERT_NE(f, nullptr);
    unsigned long long expected = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The literal prefix makes sscanf match only the CapEff line, whose value is parsed as
        // hexadecimal.
        if (std::sscanf(line, "CapEff: %llx", &expected) == 1) {
            break;
        }
    }
    std::fclose(f);
    EXPECT_EQ(mine, expected);
    // Unknown callers: root keeps its powers, others have none.
    EXPECT_EQ(CapabilitiesOf(0, 0), ~std::uint64_t{0});
    EXPECT_EQ(CapabilitiesOf(0, 1000), 0u);
}
