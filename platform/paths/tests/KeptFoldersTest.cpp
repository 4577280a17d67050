#include "platform/paths/KeptFolders.h"

#include <gtest/gtest.h>

namespace kestrune::paths {
namespace {

struct Kept {
    std::uint64_t lastUse = 0;
    std::size_t size = 0;
};

std::string Names(const std::map<std::string, Kept>& kept) {
    std::string names;
    for (const auto& [folder, k] : kept) {
        names += folder;
    }
    return names;
}

// The folders used least recently go first, only as many as the room asks,
// and what is counted follows what goes.
TEST(KeptFoldersTest, TheFoldersUsedLeastRecentlyGoUntilTheRoomFits) {
    const struct {
        std::size_t room;
        std::string left;
    } cases[] = {
        {0, "abcd"}, // 10 of 10 held: fits
        {1, "acd"},  // b (used first, 2) goes
        {3, "ad"},   // b then c (3)
        {6, "d"},    // b, c, then a (4)
        {10, ""},    // everything
    };
    for (const auto& c : cases) {
        std::map<std::string, Kept> kept = {
            {"a", {3, 4}}, {"b", {1, 2}}, {"c", {2, 3}}, {"d", {4, 1}}};
        std::size_t count = 10;
        EvictLeastUsed(kept, count, c.room, 10, [](const Kept& k) { return k.size; });
        EXPECT_EQ(Names(kept), c.left) << "room " << c.room;
        std::size_t held = 0;
        for (const auto& [folder, k] : kept) {
            held += k.size;
        }
        EXPECT_EQ(count, held) << "room " << c.room;
    }
}

} // namespace
} // namespace kestrune::paths
