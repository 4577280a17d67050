/*
 * Tests the UTF-8/UTF-16 helpers: round trips across planes, rejection of malformed bytes and
 * unpaired surrogates, cutting by UTF-16 units, and UTF-16LE byte buffers.
 */
#include "platform/win/Utf.h"

#include <gtest/gtest.h>

using namespace kestrune;

TEST(Utf, RoundTripsAcrossPlanes) {
    const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; // a é € 😀
    auto w = Utf8ToUtf16(s);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->size(), 5u);
    // a, é and € take one unit each, so the emoji's high surrogate sits at index 3 and its low
    // surrogate at index 4, giving five units in all.
    EXPECT_EQ(Utf8ToUtf16(s)->at(3), 0xD83D);
    EXPECT_EQ(*Utf16ToUtf8(*w), s);
    EXPECT_EQ(Utf16Length(s), 5u);
}

TEST(Utf, RejectsMalformedInput) {
    const char* bad[] = {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"};
    for (const char* b : bad) {
        EXPECT_FALSE(IsValidUtf8(b)) << b;
        EXPECT_FALSE(Utf8ToUtf16(b)) << b;
    }
    EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))));
    // A lone low surrogate becomes U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(Utf16ToUtf8Lossy(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(Utf, CutNeverSplitsACharacter) {
    const std::string s = "ab\xF0\x9F\x98\x80"
                          "c"; // the emoji takes two units
    EXPECT_EQ(CutToUtf16Units(s, 2), "ab");
    // With 3 units allowed, the emoji would bring the count from 2 to 4, so the cut stops after
    // "ab".
    EXPECT_EQ(CutToUtf16Units(s, 3), "ab");
    EXPECT_EQ(CutToUtf16Units(s, 4), "ab\xF0\x9F\x98\x80");
    EXPECT_EQ(CutToUtf16Units(s, 99), s);
    EXPECT_EQ(CutToUtf16Units(s, 0), "");
}

TEST(Utf, Utf16LeBytes) {
    auto b = ToUtf16LeBytes(u"A\u20AC", true);
    ASSERT_EQ(b.size(), 6u);
    EXPECT_EQ(b[0], 'A');
    EXPECT_EQ(b[2], 0xAC);
    EXPECT_EQ(b[3], 0x20);
    EXPECT_EQ(FromUtf16LeBytes(b.data(), b.size()), u"A\u20AC");
    // Five bytes cover both units and drop the first byte of the NUL, so the odd byte is ignored.
    EXPECT_EQ(FromUtf16LeBytes(b.data(), 5), u"A\u20AC"); // odd tail ignored
}
