/*
 * Checks that each program's string table gives its own texts, that unknown ids come back empty,
 * and that the image and crash texts keep the placeholders their callers replace.
 */
#include "resources/StringTable.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(StringTable, EachProgramHasItsOwnTable) {
    EXPECT_EQ(LoadResString(ids::IDS_PRODUCT_NAME), "Kestrune");
    EXPECT_EQ(LoadResString(ids::IDS_MOBILE_MEMORY_LOW),
              "Insufficient Memory on mobile side to complete the requested operation");
    EXPECT_EQ(LoadResString(ids::IDS_VOLUME_LABEL), "Kestrune Drive");
    EXPECT_EQ(LoadResString(StringModule::Kestrune, 144), "Kestrune Critical Error");
    // The same number means different texts in different programs.
    EXPECT_EQ(LoadResString(StringModule::MailFeed, 102), "Kestrune Mail Feed Critical Error");
    // The same id, 102, gives a different text in the shell extensions' table than in the mail
    // feed's.
    EXPECT_EQ(LoadResString(StringModule::ShellExtensions, 102), "Mobile Memory Full");
    EXPECT_EQ(LoadResString(StringModule::ShellExtensions, 129), "Kestrune");
}

TEST(StringTable, UnknownIdsAreEmpty) {
    // 101 exists in the other two tables but not in kestrune's, so it is empty here.
    for (unsigned id : {0u, 128u, 146u, 101u, 0xFFFFFFFFu})
        EXPECT_EQ(LoadResString(id), "") << id;
    EXPECT_EQ(LoadResString(StringModule::MailFeed, 129), "");
}

TEST(StringTable, ImageTextsCarryTheirPlaceholders) {
    const std::string exists = LoadResString(ids::IDS_IMAGE_EXISTS);
    EXPECT_NE(exists.find("(###)"), std::string::npos);
    EXPECT_NE(exists.find("(@@@)"), std::string::npos);
    EXPECT_NE(exists.find("\n\n"), std::string::npos);
    // The crash texts take exactly one "%s", the dump path.
    for (const std::string& crash :
         {LoadResString(ids::IDS_CRASH_TEXT), LoadResString(StringModule::MailFeed, 101)}) {
        // The first '%' has to start "%s", and no second '%' may follow it.
        const auto first = crash.find('%');
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(crash.substr(first, 2), "%s");
        EXPECT_EQ(crash.find('%', first + 1), std::string::npos);
    }
}

} // namespace
} // namespace kestrune
