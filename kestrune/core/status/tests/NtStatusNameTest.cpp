/*
 * Tests GetNtStatusName on fixed codes, including codes that share two names and codes it does not
 * know. It also checks the NTSTATUS constants of the platform layer listed here, so the name table
 * and those constants cannot drift apart.
 */
#include "kestrune/core/status/NtStatusName.h"

#include <gtest/gtest.h>
#include <string>

#include "platform/win/NtStatus.h"

namespace kestrune {
namespace {

TEST(GetNtStatusName, NamesAndUnknownCodes) {
    const struct {
        std::uint32_t code;
        // For a code with two names, the expected name is the one given here. Unknown codes,
        // including a named code of a facility not covered, give STATUS_UNKNOWN.
        const char* name;
    } cases[] = {
        {0x00000000, "STATUS_SUCCESS"}, // also STATUS_WAIT_0
        {0x00000103, "STATUS_PENDING"},
        {0xC0000017, "STATUS_NO_MEMORY"},
        {0xC0000120, "STATUS_CANCELLED"},
        {0xC0000001, "STATUS_UNSUCCESSFUL"},
        {0xC0000022, "STATUS_ACCESS_DENIED"},
        {0x00000080, "STATUS_ABANDONED_WAIT_0"}, // also STATUS_ABANDONED
        {0x00010002, "DBG_CONTINUE"},
        {0x400A0004, "STATUS_CTX_CDM_CONNECT"},
        {0xC0140021, "STATUS_ACPI_POWER_REQUEST_FAILED"},
        {0x12345678, "STATUS_UNKNOWN"},
        {0xC0220018, "STATUS_UNKNOWN"}, // a named code of a facility not covered
        {0xFFFFFFFF, "STATUS_UNKNOWN"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(GetNtStatusName(static_cast<NTSTATUS>(c.code)), c.name) << std::hex << c.code;
}

TEST(GetNtStatusName, EveryConstantOfThePlatformLayerHasItsName) {
    const struct {
        NTSTATUS code;
        const char* name;
    } cases[] = {
        {STATUS_OBJECT_NAME_INVALID, "STATUS_OBJECT_NAME_INVALID"},
        {STATUS_OBJECT_NAME_COLLISION, "STATUS_OBJECT_NAME_COLLISION"},
        {STATUS_OBJECT_PATH_NOT_FOUND, "STATUS_OBJECT_PATH_NOT_FOUND"},
        {STATUS_DEVICE_NOT_CONNECTED, "STATUS_DEVICE_NOT_CONNECTED"},
        {STATUS_DIRECTORY_NOT_EMPTY, "STATUS_DIRECTORY_NOT_EMPTY"},
        {STATUS_NOT_SAME_DEVICE, "STATUS_NOT_SAME_DEVICE"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(GetNtStatusName(c.code), c.name);
}

} // namespace
} // namespace kestrune
