/*
 * Tests the byte form of the messages between client and daemon, and the name rules that decide
 * which paths and names pass to the phone. A client message is the code, then the out length, then
 * the payload. A daemon message is a fixed 12 bytes. Both decoders refuse input shorter than the
 * fixed part. The name tests pin which characters and endings are refused for files and folders,
 * and how reply statuses become errno values.
 */
#include "platform/fsd/FsdWire.h"
#include "platform/fsd/FsdNames.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace kestrune;

TEST(FsdWire, MessagesRoundTripLittleEndian) {
    FsdClientMessage c;
    c.Code = IOCTL_FSD_ADD_ROOT_FOLDER;
    c.OutLength = 2;
    c.Payload = {'\\', 0, 'P', 0, 0, 0};
    auto bytes = EncodeFsdClientMessage(c);
    // 4 bytes of code and 4 of out length before the 6 payload bytes give 14.
    ASSERT_EQ(bytes.size(), 14u);
    // Little-endian: byte 0 is the lowest byte of the code and byte 3 its highest.
    EXPECT_EQ(bytes[0], 0xF7);
    EXPECT_EQ(bytes[3], 0xB3);
    // The out length starts right after the 4-byte code.
    EXPECT_EQ(bytes[4], 2);
    FsdClientMessage c2;
    ASSERT_TRUE(DecodeFsdClientMessage(bytes.data(), bytes.size(), c2));
    EXPECT_EQ(c2.Code, c.Code);
    EXPECT_EQ(c2.OutLength, 2u);
    EXPECT_EQ(c2.Payload, c.Payload);

    FsdDaemonMessage d;
    d.Code = IOCTL_FSD_PROBE;
    d.Ok = 0;
    d.Win32Error = 123;
    auto db = EncodeFsdDaemonMessage(d);
    ASSERT_EQ(db.size(), 12u);
    FsdDaemonMessage d2;
    ASSERT_TRUE(DecodeFsdDaemonMessage(db.data(), db.size(), d2));
    EXPECT_EQ(d2.Code, IOCTL_FSD_PROBE);
    EXPECT_EQ(d2.Ok, 0u);
    EXPECT_EQ(d2.Win32Error, 123u);

    // Seven bytes do not even hold the code and the out length, and 11 is one short of a daemon
    // message.
    EXPECT_FALSE(DecodeFsdClientMessage(bytes.data(), 7, c2));
    EXPECT_FALSE(DecodeFsdDaemonMessage(db.data(), 11, d2));
}

TEST(FsdNames, RefusesSeparatorsAndBadUtf8) {
    // Colons and blanks inside a component are accepted; only the question mark, the backslash and
    // invalid UTF-8 are refused here.
    EXPECT_TRUE(IsAcceptableDrivePath("/P/C:/Images/a b.jpg"));
    EXPECT_TRUE(IsAcceptableDrivePath("/P/\xC3\xA9t\xC3\xA9"));
    EXPECT_FALSE(IsAcceptableDrivePath("/P/what?.txt"));
    EXPECT_FALSE(IsAcceptableDrivePath("/P/a\\b"));
    EXPECT_FALSE(IsAcceptableDrivePath("/P/\xFF"));
    EXPECT_EQ(ToDrivePath("/P/sub"), u"\\P\\sub");
    // The root alone becomes a single backslash, and its first component is empty.
    EXPECT_EQ(ToDrivePath("/"), u"\\");
    EXPECT_EQ(FirstComponent("/P/sub"), "P");
    EXPECT_EQ(FirstComponent("/P"), "P");
    EXPECT_EQ(FirstComponent("/"), "");
}

TEST(FsdNames, NamesThePhoneCanHold) {
    struct {
        const char* name;
        bool file;
        bool folder;
    } cases[] = {
        {"a.txt", true, true},     {"Dir", true, true},       {"\xC3\xA9t\xC3\xA9 2", true, true},
        {".hidden", true, true},   {"ends.", true, false},    {"", false, false},
        {".", false, false},       {"..", false, false},      {"trailing ", false, false},
        {"off:bad", false, false}, {"x.txt:s", false, false}, {"a*b", false, false},
        {"a<b", false, false},     {"a>b", false, false},     {"a|b", false, false},
        {"a\"b", false, false},    {"a?b", false, false},     {"a\\b", false, false},
        {"tab\tin", false, false}, {"del\x7F", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PhoneCanHoldName(c.name), c.file) << c.name;
        EXPECT_EQ(PhoneCanHoldFolderName(c.name), c.folder) << c.name;
    }
}

TEST(FsdNames, ReplyStatusToErrno) {
    struct {
        std::uint32_t status;
        int err;
    } cases[] = {{0, 0},
                 {1, 0},
                 {0x103, 0},
                 {0xC0000022, EACCES},
                 {0xC0000017, ENOSPC},
                 {0xC0000033, EINVAL},
                 {0xC0000120, ECANCELED},
                 {0xC0000001, EIO},
                 {0x80000005, EIO}};
    for (const auto& c : cases) {
        EXPECT_EQ(ErrnoFromReplyStatus(static_cast<NTSTATUS>(c.status)), c.err)
            << std::hex << c.status;
    }
}
