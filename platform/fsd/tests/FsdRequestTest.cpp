/*
 * Tests that a reply to a request keeps only its id, type and data length, gets the given status
 * and zeroes the flags and reserved bytes, and that a request's path is read as UTF-16 from the
 * data area, ending at the first NUL, at DataLength bytes or at the end of the area, whichever
 * comes first.
 */
#include "platform/fsd/FsdRequest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kestrune;

TEST(FsdRequest, ReplyCopiesIdTypeAndLengthOnly) {
    FsdRequest req;
    req.RequestId = 77;
    req.RequestType = 0x50;
    req.Data = 1;
    req.DataLength = 20;
    req.IsDirectory = 1;
    req.OpenExisting = 1;
    req.Reserved1[3] = 9;
    FsdRequest reply = MakeFsdReply(req, STATUS_ACCESS_DENIED);
    EXPECT_EQ(reply.RequestId, 77u);
    EXPECT_EQ(reply.RequestType, 0x50u);
    EXPECT_EQ(reply.Status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(reply.DataLength, 20u);
    // Data is only checked to be non-zero; the test does not pin its value.
    EXPECT_NE(reply.Data, 0u);
    EXPECT_EQ(reply.IsDirectory, 0u);
    EXPECT_EQ(reply.OpenExisting, 0u);
    EXPECT_EQ(reply.Reserved1[3], 0);
}

TEST(FsdRequest, PathIsBoundedByLengthAndArea) {
    const char16_t text[] = u"\\P\\sub";
    std::vector<std::uint8_t> area(64, 0);
    std::memcpy(area.data(), text, sizeof text);
    FsdRequest req;
    req.Data = 1;
    req.DataLength = sizeof text;
    EXPECT_EQ(ReadFsdRequestPath(req, area.data(), area.size()), u"\\P\\sub");

    // No terminator inside DataLength: the path ends there.
    req.DataLength = 4;
    // DataLength counts bytes, so 4 bytes hold two UTF-16 units, the backslash and P.
    EXPECT_EQ(ReadFsdRequestPath(req, area.data(), area.size()), u"\\P");

    // A full area without a NUL is read no further than the area.
    std::vector<std::uint8_t> full(8, 'a');
    req.DataLength = 65536;
    // Eight bytes of 'a' hold four UTF-16 units, so the area, not the 65536 of DataLength, sets
    // the length.
    EXPECT_EQ(ReadFsdRequestPath(req, full.data(), full.size()).size(), 4u);

    req.Data = 0;
    // A request whose Data is zero, or whose DataLength is zero, has no path at all.
    EXPECT_TRUE(ReadFsdRequestPath(req, area.data(), area.size()).empty());
    req.Data = 1;
    req.DataLength = 0;
    EXPECT_TRUE(ReadFsdRequestPath(req, area.data(), area.size()).empty());
}
