/*
 * Checks CFileVersionInfo against real files: the built programs in KESTRUNE_BIN_DIR, the test
 * program itself, and small ELF files written with a version section built by BlockWith or
 * BuildBlock. Each reader gets a fixed user language through its LanguageSource, so the
 * translation it picks does not depend on the machine's locale.
 */
#include "kestrune/app/version/CFileVersionInfo.h"
#include "platform/version/testing/ElfFixture.h"

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

// Open with a null module must report this same path, the link Linux keeps for the running
// program.
std::string SelfPath() {
    return fs::read_symlink("/proc/self/exe").string();
}

// One folder per process and test name, wiped before use so an earlier run's files cannot be read;
// an empty KESTRUNE_TEST_TMP counts as unset.
fs::path TempDir() {
    const char* base = std::getenv("KESTRUNE_TEST_TMP");
    fs::path dir = fs::path(base && *base ? base : "/tmp") /
                   ("fileversion-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A block with one string table per translation entry; each table's
// FileDescription names its language.
std::vector<std::uint8_t> BlockWith(const std::vector<std::pair<WORD, WORD>>& translations,
                                    bool writeTranslation = true) {
    version::BlockSpec spec;
    DWORD ms = 0, ls = 0;
    version::ParseVersion("1.2.3.4", ms, ls);
    spec.fixed = version::MakeFixedInfo(ms, ls, ms, ls, VFT_DLL);
    for (const auto& [language, codePage] : translations) {
        version::StringTable t;
        t.language = language;
        t.codePage = codePage;
        char name[16];
        // Four lower-case hex digits of the language, e.g. 0x0807 gives 0807, which the cases
        // compare to see which table was chosen. With writeTranslation false, the translation
        // table is left out.
        std::snprintf(name, sizeof name, "%04x", language);
        t.strings = {{"FileDescription", name}, {"CompanyName", "Kestrune"}};
        spec.tables.push_back(t);
    }
    spec.translations = translations;
    spec.writeTranslation = writeTranslation;
    return version::BuildBlock(spec);
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string w; std::getline(s, w, '.');)
        out.push_back(w);
    return out;
}

} // namespace

// Every program and library of the build that carries a block names
// itself in it, and its version numbers match its version text; the
// product's programs (not the test programs) have the product's version.
TEST(CFileVersionInfo, ReadsBackTheBlockOfEachBuiltProgram) {
    const char* bin = std::getenv("KESTRUNE_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    std::vector<std::string> read;
    for (const auto& entry : fs::directory_iterator(bin)) {
        // Only regular, executable files are tried, and files without a block are skipped, so the
        // last check demands only that kestrune-crashbox was read.
        if (!entry.is_regular_file() || access(entry.path().c_str(), X_OK) != 0)
            continue;
        CFileVersionInfo info([] { return LANGID{0x0409}; });
        if (!info.Open(entry.path().string()))
            continue;
        const std::string name = entry.path().filename().string();
        read.push_back(name);
        EXPECT_EQ(info.GetOriginalFileName(), name);
        EXPECT_EQ(info.GetProductName(), "Kestrune") << name;
        EXPECT_FALSE(info.GetFileDescription().empty()) << name;
        EXPECT_FALSE(info.GetCompanyName().empty()) << name;
        // Names ending in _tests are test programs, which need not carry the product's version.
        const bool test = name.size() > 6 && name.compare(name.size() - 6, 6, "_tests") == 0;
        if (!test) {
            EXPECT_EQ(info.GetFileVersion(), KESTRUNE_FILE_VERSION_TEXT) << name;
            EXPECT_EQ(info.GetProductVersion(), KESTRUNE_FILE_VERSION_TEXT) << name;
        }
        const auto parts = Words(info.GetFileVersion());
        ASSERT_EQ(parts.size(), 4u) << name;
        for (int n = 0; n < 4; ++n)
            EXPECT_EQ(std::to_string(info.GetFileVersionPart(n)), parts[3 - n]) << name;
        const bool library = name.find(".so") != std::string::npos;
        EXPECT_EQ(info.GetFileType(), library ? VFT_DLL : VFT_APP) << name;
    }
    EXPECT_NE(std::find(read.begin(), read.end(), "kestrune-crashbox"), read.end());
}

TEST(CFileVersionInfo, OpensTheProgramItselfAndSplitsItsVersions) {
    CFileVersionInfo info([] { return LANGID{0x0407}; });
    ASSERT_TRUE(info.Open(static_cast<HMODULE>(nullptr)));
    EXPECT_EQ(info.GetFilePath(), SelfPath());
    EXPECT_EQ(info.GetFileVersion(), "1.2.3.4");
    EXPECT_EQ(info.GetFileDescription(), "Version reader tests");
    EXPECT_EQ(info.GetInternalName(), "fileversion_tests");
    EXPECT_EQ(info.GetLegalTrademarks(), "");
    struct Case {
        int n;
        WORD file, product;
    };
    // Indices outside 0 to 3, here 4 and -1, read 0 for both versions.
    for (const Case& c : {Case{3, 1, 5}, Case{2, 2, 6}, Case{1, 3, 7}, Case{0, 4, 8}, Case{4, 0, 0},
                          Case{-1, 0, 0}}) {
        EXPECT_EQ(info.GetFileVersionPart(c.n), c.file) << c.n;
        EXPECT_EQ(info.GetProductVersionPart(c.n), c.product) << c.n;
    }
    EXPECT_EQ(info.GetFileType(), VFT_APP);
    EXPECT_EQ(info.GetFileFlagsMask(), VS_FFI_FILEFLAGSMASK);
    EXPECT_EQ(info.GetFileDate(), 0u);

    info.Reset();
    EXPECT_EQ(info.GetFileVersion(), "");
    EXPECT_EQ(info.GetFileVersionPart(3), 0);
    EXPECT_EQ(info.GetFilePath(), SelfPath()); // Reset leaves the path
}

TEST(CFileVersionInfo, PicksTheTranslationThatSuitsTheUser) {
    const fs::path dir = TempDir();
    struct Case {
        const char* what;
        std::vector<std::pair<WORD, WORD>> table;
        LANGID user;
        const char* chosen; // FileDescription of the chosen table
    };
    // For a user 0x0C07 there is no exact entry, and the low byte 07 matches 0x0807 before the
    // English steps. 0x0000 is found exactly in the third step, before 0x0409 matches by low byte
    // in the last. Low bytes 11 and 12 match none of 0C, 00 and 09, so the first entry is taken.
    const Case cases[] = {
        {"exact language", {{0x0409, 1200}, {0x0407, 1252}}, 0x0407, "0407"},
        {"Swiss user, German table: low byte", {{0x0407, 1252}}, 0x0807, "0407"},
        {"French user, English table: the English walk", {{0x0409, 1200}}, 0x040C, "0409"},
        {"exact beats an earlier primary match", {{0x0809, 1200}, {0x0409, 1200}}, 0x0409, "0409"},
        {"primary match beats English", {{0x0409, 1200}, {0x0807, 1252}}, 0x0C07, "0807"},
        {"neutral entry beats English", {{0x0409, 1200}, {0x0000, 1200}}, 0x040C, "0000"},
        {"nothing fits: the first entry", {{0x0411, 932}, {0x0412, 949}}, 0x040C, "0411"},
    };
    for (const Case& c : cases) {
        // Each case rewrites the same file, so each reads only its own block.
        const std::string file = (dir / "module.so").string();
        ASSERT_TRUE(
            version::testing::WriteElfWithSection(file, kVersionSectionName, BlockWith(c.table)));
        CFileVersionInfo info([&c] { return c.user; });
        ASSERT_TRUE(info.Open(file)) << c.what;
        EXPECT_EQ(info.GetFileDescription(), c.chosen) << c.what;
        EXPECT_EQ(info.GetCompanyName(), "Kestrune") << c.what;
        EXPECT_EQ(info.GetFileVersionPart(3), 1) << c.what;
    }
    fs::remove_all(dir);
}

TEST(CFileVersionInfo, FindTranslationWalks) {
    // Nine bytes, but size 8 is passed: the walks see two entries and never the last byte.
    const std::uint8_t table[] = {0x09, 0x04, 0xB0, 0x04, 0x07, 0x08, 0xE4, 0x04, 0xFF};
    DWORD entry = 0;
    // The second entry's low half equals 0x0807, so the exact walk returns that entry whole.
    EXPECT_TRUE(CFileVersionInfo::FindTranslation(table, 8, 0x0807, &entry, FALSE));
    EXPECT_EQ(entry, 0x04E40807u);
    EXPECT_FALSE(CFileVersionInfo::FindTranslation(table, 8, 0x0407, &entry, FALSE));
    // 0x0407 has no exact entry; with the low-byte walk allowed, it reaches 0x0807 through the
    // shared byte 07.
    EXPECT_TRUE(CFileVersionInfo::FindTranslation(table, 8, 0x0407, &entry, TRUE));
    EXPECT_EQ(entry, 0x04E40807u);
    // No entry has low byte 0C, so both walks fail.
    EXPECT_FALSE(CFileVersionInfo::FindTranslation(table, 8, 0x040C, &entry, TRUE));
    // Only whole entries count: the odd trailing byte is no entry.
    EXPECT_FALSE(CFileVersionInfo::FindTranslation(table, 3, 0x0409, &entry, TRUE));
    EXPECT_FALSE(CFileVersionInfo::FindTranslation(table, 0, 0x0409, &entry, TRUE));
}

TEST(CFileVersionInfo, FilesWithoutUsableStrings) {
    const fs::path dir = TempDir();
    // No translation table: the version numbers are read, the strings not.
    const std::string noTable = (dir / "no-table.so").string();
    ASSERT_TRUE(version::testing::WriteElfWithSection(noTable, kVersionSectionName,
                                                      BlockWith({{0x0409, 1200}}, false)));
    // A translation without a string table of its language.
    version::BlockSpec spec;
    // Only translations are set, with no string table and no fixed record, yet Open still returns
    // TRUE because a block was read.
    spec.translations = {{0x0409, 1200}};
    const std::string noStrings = (dir / "no-strings.so").string();
    ASSERT_TRUE(version::testing::WriteElfWithSection(noStrings, kVersionSectionName,
                                                      version::BuildBlock(spec)));

    CFileVersionInfo info([] { return LANGID{0x0409}; });
    // The fixed record is read although the translation table is absent, and Open returns TRUE.
    EXPECT_TRUE(info.Open(noTable));
    EXPECT_EQ(info.GetFileVersionPart(3), 1);
    EXPECT_EQ(info.GetFileDescription(), "");
    EXPECT_TRUE(info.Open(noStrings));
    EXPECT_EQ(info.GetCompanyName(), "");
    EXPECT_EQ(info.GetFileVersionPart(3), 0);

    // Missing files and files without a block: FALSE, everything empty, and
    // the path from the last Open by module stays.
    ASSERT_TRUE(info.Open(static_cast<HMODULE>(nullptr)));
    std::ofstream(dir / "plain.txt") << "text";
    // A missing file, a text file and a system program without a block must each give FALSE.
    for (const fs::path& p : {dir / "missing.so", dir / "plain.txt", fs::path("/usr/bin/true")}) {
        EXPECT_FALSE(info.Open(p.string())) << p;
        EXPECT_EQ(info.GetFileVersion(), "") << p;
        EXPECT_EQ(info.GetFileVersionPart(3), 0) << p;
        EXPECT_EQ(info.GetFilePath(), SelfPath()) << p;
    }
    fs::remove_all(dir);
}

TEST(CFileVersionInfo, OpensALoadedLibraryByItsHandle) {
    // RTLD_NOLOAD returns a handle only for a library already in the process, so nothing new is
    // loaded; dlclose drops the reference this call added.
    void* handle = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    CFileVersionInfo info;
    EXPECT_FALSE(info.Open(static_cast<HMODULE>(handle))); // the C library carries no block
    // Open by module stores the path before reading the block, so the path is set even though the
    // read failed.
    EXPECT_NE(info.GetFilePath().find("libc.so.6"), std::string::npos) << info.GetFilePath();
    dlclose(handle);
}
