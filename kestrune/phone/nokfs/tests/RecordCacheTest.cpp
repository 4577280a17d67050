// The records kept by item and change time: one serves only while the item's
// change time is the same, and only one read well after its last change is
// kept at all.
#include "kestrune/phone/nokfs/NokRecordCache.h"

#include <gtest/gtest.h>

using namespace kestrune;

namespace {

paths::EntryIdentity Item(std::uint64_t inode, std::int64_t changed, std::uint32_t ns = 0) {
    paths::EntryIdentity id;
    id.device = 7;
    id.inode = inode;
    id.changeSeconds = changed;
    id.changeNanoseconds = ns;
    return id;
}

} // namespace

TEST(NokRecordCache, ARecordServesOnlyTheItemAsItWasRead) {
    NokRecordCache cache;
    const std::int64_t now = 1'700'000'000;
    cache.Keep(Item(1, now - 10), "record-1", now);
    cache.Keep(Item(2, now - 10), "", now); // an item without a record
    std::string value = "?";
    EXPECT_TRUE(cache.Find(Item(1, now - 10), &value));
    EXPECT_EQ(value, "record-1");
    EXPECT_TRUE(cache.Find(Item(2, now - 10), &value));
    EXPECT_EQ(value, "");
    // Changed since (even within the same second), or another file.
    EXPECT_FALSE(cache.Find(Item(1, now - 10, 1), &value));
    EXPECT_FALSE(cache.Find(Item(1, now - 3), &value));
    EXPECT_FALSE(cache.Find(Item(3, now - 10), &value));
}

// An item changed moments before it was read may change again within the
// same tick of a coarse clock: its record is read again next time, and
// what was kept of it before goes.
TEST(NokRecordCache, AnItemChangedMomentsBeforeItsReadIsNotKept) {
    NokRecordCache cache;
    const std::int64_t now = 1'700'000'000;
    cache.Keep(Item(1, now - 10), "old", now - 5);
    cache.Keep(Item(1, now - 1), "new", now);
    std::string value;
    EXPECT_FALSE(cache.Find(Item(1, now - 1), &value));
    EXPECT_FALSE(cache.Find(Item(1, now - 10), &value));
    EXPECT_EQ(cache.Size(), 0u);
}
