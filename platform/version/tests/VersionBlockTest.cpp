/*
 * Builds version blocks with BuildBlock from a BlockSpec and reads them back with VerQueryValue
 * and VerQueryString. The checks cover the fixed record, the translation list, string tables keyed
 * by language and code page, case-insensitive lookup, and refusal of damaged blocks. Damage is
 * made by patching little-endian 16-bit words in a copy of a good block, at offsets found by
 * searching for node keys. The file also covers which texts ParseVersion accepts and the
 * length_error BuildBlock throws for an oversized string.
 */
#include "platform/version/VersionBlock.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::version;

namespace {

// The English table keeps StringTable's default language and code page, which the queries below
// address as 040904B0. It also holds an empty value and non-ASCII text. The German table uses
// 0x0407 with code page 1252.
BlockSpec SampleSpec() {
    BlockSpec spec;
    DWORD ms = 0, ls = 0;
    EXPECT_TRUE(ParseVersion("1.2.3.4", ms, ls));
    spec.fixed = MakeFixedInfo(ms, ls, ms, ls, VFT_APP);
    StringTable english;
    english.strings = {{"CompanyName", "Kestrune"},
                       {"FileVersion", "1.2.3.4"},
                       {"Comments", ""},
                       {"FileDescription", "Grüße – Vardemi"}};
    StringTable german;
    german.language = 0x0407;
    german.codePage = 1252;
    german.strings = {{"FileVersion", "1,2,3,4"}};
    spec.tables = {english, german};
    spec.translations = {{0x0409, 1200}, {0x0407, 1252}};
    return spec;
}

std::string Query(const std::vector<std::uint8_t>& block, const std::string& path) {
    std::string out;
    return VerQueryString(block.data(), path, out) ? out : std::string("<missing>");
}

} // namespace

TEST(VersionBlock, FixedRecordStringsAndTranslationsReadBack) {
    const BlockSpec spec = SampleSpec();
    const auto block = BuildBlock(spec);
    ASSERT_EQ(block.size() % 4, 0u);

    const void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValue(block.data(), "\\", &value, &length));
    // 52 bytes is the size of VS_FIXEDFILEINFO, thirteen DWORDs.
    ASSERT_EQ(length, 52u);
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed.dwFileType, VFT_APP);

    ASSERT_TRUE(VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 8u);
    // The Translation value holds one pair of little-endian 16-bit words per entry, language then
    // code page, so two entries take 8 bytes.
    const auto* t = static_cast<const std::uint8_t*>(value);
    EXPECT_EQ(t[0] | (t[1] << 8), 0x0409);
    EXPECT_EQ(t[2] | (t[3] << 8), 1200);
    EXPECT_EQ(t[4] | (t[5] << 8), 0x0407);
    EXPECT_EQ(t[6] | (t[7] << 8), 1252);

    EXPECT_EQ(Query(block, "\\StringFileInfo\\040904B0\\CompanyName"), "Kestrune");
    EXPECT_EQ(Query(block, "\\StringFileInfo\\040904B0\\FileDescription"), "Grüße – Vardemi");
    EXPECT_EQ(Query(block, "\\StringFileInfo\\040904B0\\Comments"), "");
    // Language 0x0407 with code page 1252 (0x04E4) forms the key 040704E4.
    EXPECT_EQ(Query(block, "\\StringFileInfo\\040704E4\\FileVersion"), "1,2,3,4");
    // Names compare without regard to case.
    EXPECT_EQ(Query(block, "\\stringfileinfo\\040904b0\\companyname"), "Kestrune");
    EXPECT_EQ(Query(block, "\\StringFileInfo\\040904B0\\ProductName"), "<missing>");
    // CompanyName exists only under 040904B0, so a different language misses even with the same
    // code page.
    EXPECT_EQ(Query(block, "\\StringFileInfo\\040C04B0\\CompanyName"), "<missing>");
}

TEST(VersionBlock, BlockWithoutFixedRecordOrTranslation) {
    BlockSpec spec = SampleSpec();
    spec.hasFixedInfo = false;
    spec.writeTranslation = false;
    const auto block = BuildBlock(spec);
    const void* value = nullptr;
    UINT length = 0;
    EXPECT_FALSE(VerQueryValue(block.data(), "\\", &value, &length));
    EXPECT_FALSE(VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    EXPECT_EQ(Query(block, "\\StringFileInfo\\040904B0\\CompanyName"), "Kestrune");
}

// Offset of the node whose key is `key` (ASCII), found by its UTF-16 text.
std::size_t NodeOffset(const std::vector<std::uint8_t>& block, const std::string& key) {
    std::vector<std::uint8_t> pattern;
    for (char c : key) {
        pattern.push_back(static_cast<std::uint8_t>(c));
        pattern.push_back(0);
    }
    auto it = std::search(block.begin(), block.end(), pattern.begin(), pattern.end());
    EXPECT_NE(it, block.end()) << key;
    // The key text follows the node's 6-byte header, whose first word is the node length and
    // second the value length, so the node begins 6 bytes earlier.
    return static_cast<std::size_t>(it - block.begin()) - 6;
}

// Stores value as a little-endian 16-bit word. Value must fit in 16 bits.
void SetWord(std::vector<std::uint8_t>& block, std::size_t at, unsigned value) {
    block[at] = static_cast<std::uint8_t>(value & 0xFF);
    block[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Damaged blocks (as a corrupted file gives them) are refused without
// reading outside the block's stated length.
TEST(VersionBlock, DamagedBlocksAreRefused) {
    const auto good = BuildBlock(SampleSpec());
    // The root node's length word, which bounds the key-overwrite case below.
    const std::size_t rootLength = good[0] | (good[1] << 8);
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        bool fixedReadable;
    };
    // fixedReadable is true only where the damage lies in the StringFileInfo subtree, after the
    // fixed record. Damage to the root or the fixed record makes both reads fail.
    const Case cases[] = {
        {"root shorter than a node header", [](auto& b) { SetWord(b, 0, 4); }, false},
        {"fixed record longer than the root", [](auto& b) { SetWord(b, 2, 0xF000); }, false},
        {"key runs to the end of the root",
         [&](auto& b) {
             // Fills every UTF-16 unit from the key's start to the root's end with 'A', so no
             // terminating NUL appears within the stated length.
             for (std::size_t i = 6; i + 1 < rootLength; i += 2)
                 SetWord(b, i, 'A');
         },
         false},
        {"child longer than its parent",
         [](auto& b) { SetWord(b, NodeOffset(b, "StringFileInfo"), 0xFFF0); }, true},
        {"string value longer than its node",
         [](auto& b) { SetWord(b, NodeOffset(b, "CompanyName") + 2, 0x7000); }, true},
    };
    for (const Case& c : cases) {
        auto block = good;
        c.damage(block);
        const void* value = nullptr;
        UINT length = 0;
        std::string s;
        // Whatever happens to the fixed record, the CompanyName string must be unreadable in every
        // case.
        EXPECT_EQ(VerQueryValue(block.data(), "\\", &value, &length) == TRUE, c.fixedReadable)
            << c.what;
        EXPECT_FALSE(VerQueryString(block.data(), "\\StringFileInfo\\040904B0\\CompanyName", s))
            << c.what;
    }
}

TEST(VersionBlock, ParseVersionAcceptsOnlyFourSmallNumbers) {
    struct Case {
        const char* text;
        bool ok;
        DWORD ms, ls;
    };
    const Case cases[] = {
        {"1.8.1.604", true, 0x00010008, 0x0001025C},
        {"0.0.0.0", true, 0, 0},
        {"65535.0.0.1", true, 0xFFFF0000, 1},
        {"65536.0.0.0", false, 0, 0},
        {"1.2.3", false, 0, 0},
        {"1.2.3.4.5", false, 0, 0},
        {"1, 2, 3, 4", false, 0, 0},
        {"", false, 0, 0},
        {"a.b.c.d", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Starts at 7 so a success that writes nothing would show. The outputs are checked only
        // for accepted texts.
        DWORD ms = 7, ls = 7;
        EXPECT_EQ(ParseVersion(c.text, ms, ls), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
            EXPECT_EQ(ls, c.ls) << c.text;
        }
    }
}

TEST(VersionBlock, OversizedStringIsRefusedAtBuildTime) {
    BlockSpec spec;
    StringTable t;
    // BuildBlock must throw length_error rather than produce a block whose lengths cannot describe
    // this string.
    t.strings = {{"Comments", std::string(40000, 'x')}};
    spec.tables = {t};
    EXPECT_THROW(BuildBlock(spec), std::length_error);
}
