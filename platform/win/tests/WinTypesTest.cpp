/*
 * Checks that the Windows type shims keep Windows' own numbers and behaviour: the error and status
 * codes and their names, a last error that belongs to each thread, GUID text that survives a round
 * trip, and FILETIME conversion to and from Unix seconds.
 */
#include "platform/win/FileTime.h"
#include "platform/win/Guid.h"
#include "platform/win/HResult.h"
#include "platform/win/NtStatus.h"
#include "platform/win/Win32Error.h"

#include <gtest/gtest.h>
#include <thread>

using namespace kestrune;

TEST(WinTypes, CodesKeepWindowsValues) {
    EXPECT_EQ(static_cast<std::uint32_t>(E_FAIL), 0x80004005u);
    // HRESULT_FROM_WIN32 sets the failure bit and facility 7 on a Win32 code, so 5 becomes
    // 0x80070005, while 0 stays S_OK.
    EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), 0x80070005u);
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_EQ(static_cast<std::uint32_t>(STATUS_CANCELLED), 0xC0000120u);
    EXPECT_FALSE(NT_SUCCESS(STATUS_ACCESS_DENIED));
    EXPECT_STREQ(Win32ErrorName(ERROR_MORE_DATA), "ERROR_MORE_DATA");
    // A code without a known name gets a name built from its decimal number.
    EXPECT_STREQ(Win32ErrorName(4242), "ERROR_4242");
}

TEST(WinTypes, LastErrorIsPerThread) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    // A new thread starts with ERROR_SUCCESS and does not see the main thread's
    // ERROR_FILE_NOT_FOUND.
    std::thread([] { EXPECT_EQ(GetLastError(), ERROR_SUCCESS); }).join();
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(WinTypes, GuidStringRoundTrip) {
    auto g = GuidFromString("{51D1BE46-6A62-473E-A365-2811CA373AC7}");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Data1, 0x51D1BE46u);
    EXPECT_EQ(g->Data4[7], 0xC7);
    EXPECT_EQ(GuidToString(*g), "{51D1BE46-6A62-473E-A365-2811CA373AC7}");
    // The last group has 11 hex digits instead of 12, so parsing fails.
    EXPECT_FALSE(GuidFromString("{51D1BE46-6A62-473E-A365-2811CA373AC}"));
    EXPECT_NE(NewGuid(), NewGuid());
}

TEST(WinTypes, FileTimeSeconds) {
    EXPECT_EQ(FileTimeToUnixSeconds(UnixSecondsToFileTime(1204707965)), 1204707965);
    // Unix second zero maps to the FILETIME tick count of the Unix epoch.
    EXPECT_EQ(FileTimeToTicks(UnixSecondsToFileTime(0)), 116444736000000000ULL);
}
