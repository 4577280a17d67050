/*
 * Tests the helpers in SignalSafe. FixedText chains formatting into a fixed buffer and reports
 * truncation, CopyText copies with a cut, and SafeReadMemory copies what is readable and
 * zero-fills the rest.
 */
#include "platform/crashdump/SignalSafe.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace kestrune::crashdump;

TEST(SignalSafe, FixedTextFormatsAndCutsSafely) {
    char buf[32];
    FixedText t(buf, sizeof buf);
    // AppendUnsigned(7, 3) pads to three digits, giving "007"; AppendHex writes lowercase digits
    // with no prefix.
    t.Append("n=").AppendUnsigned(7, 3).AppendChar(' ').AppendSigned(-42).AppendChar(' ');
    t.AppendHex(0xBEEF);
    EXPECT_STREQ(t.c_str(), "n=007 -42 beef");
    EXPECT_FALSE(t.truncated());

    char small[8];
    FixedText s(small, sizeof small);
    s.Append("0123456789");
    // An 8-byte buffer keeps 7 characters plus the terminating NUL and records that it cut.
    EXPECT_STREQ(s.c_str(), "0123456");
    EXPECT_TRUE(s.truncated());

    char copy[4];
    // CopyText returns false when it had to cut, still leaving a terminated prefix.
    EXPECT_FALSE(CopyText(copy, sizeof copy, "abcdef"));
    EXPECT_STREQ(copy, "abc");
}

TEST(SignalSafe, SafeReadMemoryZeroFillsUnreadablePages) {
    const long page = sysconf(_SC_PAGESIZE);
    auto* mem = static_cast<unsigned char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mem, MAP_FAILED);
    std::memset(mem, 0xAB, 2 * page);
    // The second page becomes unreadable, so a read across the boundary stops there.
    ASSERT_EQ(mprotect(mem + page, page, PROT_NONE), 0);

    std::vector<unsigned char> out(2 * page, 0xCC);
    const auto addr = reinterpret_cast<std::uint64_t>(mem);
    // Of the 32 bytes asked for, the 16 before the boundary are read and counted; the 16 after it
    // are zeroed over the 0xCC fill.
    EXPECT_EQ(SafeReadMemory(addr + page - 16, out.data(), 32), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], 0xAB);
    for (int i = 16; i < 32; ++i)
        EXPECT_EQ(out[i], 0);
    // Address 0 is unreadable, so nothing is counted.
    EXPECT_EQ(SafeReadMemory(0, out.data(), 64), 0u);
    munmap(mem, 2 * page);
}
