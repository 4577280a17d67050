/*
 * Checks the code-to-text table by exact hits, near misses and name prefixes, then the formatted
 * error text. It also checks that ShowConaError returns while a recording sink holds its box open;
 * that sink is reset to null at the end.
 */
#include "kestrune/phone/conaresult/ConaResultCode.h"
#include "kestrune/core/status/ErrorBox.h"
#include "kestrune/core/status/testing/RecordingErrorBoxSink.h"
#include "kestrune/phone/conaresult/ShowConaError.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// Samples rows from several code ranges, including the first row, the last row and the rows whose
// text has no name prefix.
TEST(ConaResultText, KnownCodesGiveTheirOwnText) {
    struct Case {
        ConaResultCode code;
        const char* text;
    } cases[] = {
        {0x00000000, "CONA_OK: Succeeded"},
        {0x80400003, "ECONA_FILE_ALREADY_EXIST: File already exists in Device or PC"},
        {0x80900000,
         "Failed, device rejects the restore operation. Device's battery level is low."},
        {0x8040000A, "ECONA_FILE_NO_PERMISSION_ON_PC: ECONA_FILE_NO_PERMISSION_ON_PC"},
        {0x80300000, "ECONA_ALL_LISTED: All items are listed"},
        {0x80200006, "ECONA_CONNECTION_LOST: Connection is lost to Device"},
        {0x80100101,
         "ECONA_API_FUNCTION_NOT_FOUND: Called API function was not found from the loaded API "
         "module"},
        {0x80900001,
         "Failed, device rejects the backup/resore operation. Device's backup server busy."},
    };
    for (const auto& c : cases) {
        // Starts non-empty, so the check below proves out is replaced rather than appended to.
        std::string out = "stale";
        // The address comparison proves the returned reference is out itself, not a copy.
        EXPECT_EQ(&GetConaResultText(out, c.code), &out);
        EXPECT_EQ(out, c.text) << std::hex << c.code;
    }
}

TEST(ConaResultText, ValuesWithoutARowAreUndefined) {
    // Between rows, just around them, and with bits masked off a known code.
    for (ConaResultCode code : {3u, 5u, 0x80100001u, 0x80100003u, 0x80300002u, 0x80900002u,
                                0x7FFFFFFFu, 0xFFFFFFFFu, 0x00300000u, 0x80000000u}) {
        std::string out;
        EXPECT_EQ(GetConaResultText(out, code), "Undefined error code") << std::hex << code;
    }
}

// Ties the table to the platform header's named constants: a row whose code moved or vanished
// would no longer start with its name.
TEST(ConaResultText, EveryNamedCodeHasATextThatStartsWithItsName) {
    struct Named {
        ConaResultCode code;
        const char* name;
    } named[] = {
        {ECONA_NOT_INITIALIZED, "ECONA_NOT_INITIALIZED: "},
        {ECONA_MEMORY_FULL, "ECONA_MEMORY_FULL: "},
        {ECONA_NOT_ENOUGH_MEMORY, "ECONA_NOT_ENOUGH_MEMORY: "},
        {ECONA_CANCELLED, "ECONA_CANCELLED: "},
        {ECONA_FILE_BUSY, "ECONA_FILE_BUSY: "},
        {ECONA_FOLDER_NOT_EMPTY, "ECONA_FOLDER_NOT_EMPTY: "},
        {ECONA_SYNC_INSTALL_PLUGIN_FIRST, "ECONA_SYNC_INSTALL_PLUGIN_FIRST: "},
    };
    // rfind at position 0 can only match at the very start, so this is a prefix test.
    for (const auto& n : named)
        EXPECT_EQ(std::string(ConaResultText(n.code)).rfind(n.name, 0), 0u) << n.name;
}

TEST(ShowConaError, FormatsTextCodeAndCodeText) {
    EXPECT_EQ(FormatConaError("CPhoneListBox::ListAllPhones(): CONAGetDevices failed!", 0x80200006),
              "CPhoneListBox::ListAllPhones(): CONAGetDevices failed!\n\n"
              "Error: 0x80200006\n"
              "ECONA_CONNECTION_LOST: Connection is lost to Device");
    // A code in lower case without leading zeros; outside text is never a format.
    EXPECT_EQ(FormatConaError("T", 0x8040000A),
              "T\n\nError: 0x8040000a\n"
              "ECONA_FILE_NO_PERMISSION_ON_PC: ECONA_FILE_NO_PERMISSION_ON_PC");
    // The percent signs survive unchanged because the caller's text is concatenated, never passed
    // to snprintf as a format.
    EXPECT_EQ(FormatConaError("%s%n", 3), "%s%n\n\nError: 0x3\nUndefined error code");
}

// Hold keeps the box open, so a return of 1 before Release shows the call does not wait for the
// user.
TEST(ShowConaError, ReturnsWhileTheBoxIsStillOpen) {
    auto sink = std::make_shared<testing::RecordingErrorBoxSink>();
    SetErrorBoxSink(sink);
    sink->Hold(); // the user has not closed the box
    EXPECT_EQ(ShowConaError("CNokFileOperationListener: StartListening failed!", 0x80100017), 1);
    // The box opens on another thread, so the test waits for it before reading the recorded boxes.
    ASSERT_TRUE(sink->WaitForOpened(1));
    const auto boxes = sink->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Kestrune");
    EXPECT_EQ(boxes[0].style, 0x40010u);
    EXPECT_EQ(boxes[0].text, "CNokFileOperationListener: StartListening failed!\n\n"
                             "Error: 0x80100017\n"
                             "ECONA_REGISTER_ALREADY_DONE: Failed, notification interface is "
                             "already registered.");
    // Release lets the box close, and the wait lets its thread finish before the sink is reset.
    sink->Release();
    ASSERT_TRUE(sink->WaitForClosed(1));
    SetErrorBoxSink(nullptr);
}

} // namespace
} // namespace kestrune
