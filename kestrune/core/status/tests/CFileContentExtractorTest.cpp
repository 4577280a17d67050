/*
 * Tests CFileContentExtractor: which paths IsExcluded rejects, that GetClassName answers through a
 * CAbstractObject pointer, and how ExtractContent appends a file's text to its output. The content
 * test maps a temporary folder to drive K: so that Windows-form paths reach real files.
 */
#include "kestrune/core/status/CFileContentExtractor.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>

#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/TempRoot.h"

namespace kestrune {
namespace {

// The cases match Thumbs.db only with that exact case and only as the last component. A colon in
// the last component counts as a stream, but a bare drive name such as "C:" does not.
TEST(CFileContentExtractor, IsExcluded) {
    const struct {
        const char* path;
        BOOL excluded;
    } cases[] = {
        {"\\My Phone\\C:\\Images\\Thumbs.db", TRUE},
        {"X:\\My Phone\\E:\\Thumbs.db", TRUE},
        {"Thumbs.db", TRUE},
        {"\\C:\\thumbs.db", FALSE},
        {"\\C:\\Thumbs.DB", FALSE},
        {"\\C:\\Thumbs.db.bak", FALSE},
        {"\\C:\\MyThumbs.db", FALSE},
        {"\\C:\\notes.txt:meta", TRUE},
        {"notes.txt:meta", TRUE},
        {"\\C:\\readme", FALSE},
        {"\\C:\\", FALSE}, // the drive "C:" is a folder, not a stream
        {"\\My Phone\\C:", FALSE},
        {"\\C:\\Thumbs.db\\x.txt", FALSE}, // only the last component counts
        {"", FALSE},
    };
    for (const auto& c : cases) {
        // out starts at 99, so the check below proves that IsExcluded writes 0 to it for every
        // path, excluded or not.
        DWORD out = 99;
        EXPECT_EQ(CFileContentExtractor::IsExcluded(c.path, 0, &out, 0), c.excluded) << c.path;
        EXPECT_EQ(out, 0u);
    }
}

TEST(CFileContentExtractor, ClassNameThroughTheBase) {
    std::unique_ptr<CAbstractObject> p = std::make_unique<CFileContentExtractor>();
    EXPECT_STREQ(p->GetClassName(), "CFileContentExtractor");
}

TEST(CFileContentExtractor, ExtractContent) {
    paths::testing::TempRoot root;
    const std::string dir = root.MakeDir("k");
    ASSERT_TRUE(paths::DefineDosDevice(0, "K:", dir));
    std::ofstream(dir + "/plain.txt") << "hello";
    std::ofstream(dir + "/link.url") << "[InternetShortcut]";
    // "hé" as UTF-16LE with its byte-order mark.
    std::ofstream(dir + "/wide.txt", std::ios::binary) << std::string("\xFF\xFEh\0\xE9\0", 6);

    CFileContentExtractor x;
    // The ">" prefix shows that ExtractContent appends to out rather than replacing it.
    std::string out = ">";
    EXPECT_EQ(x.ExtractContent("K:\\plain.txt", out), 1);
    EXPECT_EQ(x.ExtractContent("K:\\link.url", out), 1);
    EXPECT_EQ(x.ExtractContent("K:\\wide.txt", out), 1);
    // The UTF-16LE file arrives as UTF-8: é becomes the two bytes C3 A9, and the byte-order mark
    // adds nothing.
    EXPECT_EQ(out, ">hello[InternetShortcut]h\xC3\xA9");

    out.clear();
    EXPECT_EQ(x.ExtractContent("K:\\missing.txt", out), 0);
    // Returns 1 yet appends nothing, as the final check on out shows.
    EXPECT_EQ(x.ExtractContent("K:\\report.doc", out), 1); // path only, no content
    EXPECT_EQ(x.ExtractContent("K:\\plain.TXT", out), 0);  // extensions are exact
    // A path that climbs out of K: with .. returns 0 and appends nothing.
    EXPECT_EQ(x.ExtractContent("K:\\..\\..\\etc\\passwd.txt", out), 0);
    EXPECT_EQ(out, "");
}

} // namespace
} // namespace kestrune
