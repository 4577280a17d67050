/*
 * Tests icon files and a library's icon resources. Images written to an icon file read back in the
 * same order, and files that are not icons or are cut short fail to read. A library's icons are
 * the numbered .ico files in a folder named after it, taken in numeric order, and each has an
 * emblem name built from that folder and the number.
 */
#include "platform/shell/IconFile.h"
#include "platform/paths/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace kestrune;
using namespace kestrune::shell;

namespace {

// The png bytes are just size copies of fill. The test only checks that the bytes round-trip, so
// they need not form a real image.
IconImage Image(int size, std::uint8_t fill) {
    IconImage image;
    image.width = image.height = size;
    image.bitCount = 8;
    image.png.assign(static_cast<std::size_t>(size), fill);
    return image;
}

} // namespace

TEST(IconFile, WrittenImagesReadBackInTheirOrder) {
    paths::testing::TempRoot root;
    const std::string path = root.path() + "/1.ico";
    const std::vector<IconImage> images = {Image(16, 1), Image(64, 2), Image(256, 3)};
    std::string error;
    ASSERT_TRUE(WriteIconFile(path, images, &error)) << error;
    const auto back = ReadIconFile(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 3u);
    for (std::size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ((*back)[i].width, images[i].width);
        EXPECT_EQ((*back)[i].height, images[i].height);
        EXPECT_EQ((*back)[i].bitCount, 8);
        EXPECT_EQ((*back)[i].png, images[i].png);
    }

    // What is no icon file, or one whose image lies outside it.
    EXPECT_FALSE(WriteIconFile(path, {}, &error));
    // 300 is wider than the 256 an icon directory entry can state, so writing fails.
    EXPECT_FALSE(WriteIconFile(path, {Image(300, 1)}, &error));
    EXPECT_FALSE(ReadIconFile(root.path() + "/missing.ico"));
    std::ofstream(root.path() + "/text.ico") << "not an icon";
    EXPECT_FALSE(ReadIconFile(root.path() + "/text.ico"));
    // Cutting off the last byte leaves the last image's data partly outside the file, and reading
    // must fail.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
    EXPECT_FALSE(ReadIconFile(path));
}

// A library's icon index counts its icon resources in number order.
TEST(IconFile, AnIndexCountsTheLibrarysResourcesInNumberOrder) {
    paths::testing::TempRoot root;
    const std::string library = root.path() + "/bin/ext.so";
    // The resource folder sits beside the library, named after it with ".icons" in place of ".so".
    EXPECT_EQ(IconResourceFolder(library), root.path() + "/bin/ext.icons");
    EXPECT_FALSE(IconFileOf(library, 0));
    const std::string folder = root.MakeDir("bin/ext.icons");
    // Only names that are a number followed by ".ico" count, sorted as numbers: 1000 comes after
    // 205. notes.txt and x201.ico are skipped.
    for (const char* name :
         {"205.ico", "1000.ico", "201.ico", "204.ico", "202.ico", "notes.txt", "x201.ico"}) {
        std::ofstream(folder + "/" + name) << "x";
    }
    const char* order[] = {"201.ico", "202.ico", "204.ico", "205.ico", "1000.ico"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(IconFileOf(library, i), folder + "/" + order[i]) << i;
    }
    // With five resources, valid indexes are 0 to 4, so both 5 and -1 find nothing.
    EXPECT_FALSE(IconFileOf(library, 5));
    EXPECT_FALSE(IconFileOf(library, -1));
}

// An icon resource's emblem is named after its library and number.
TEST(IconFile, AnIconResourcesEmblemIsNamedAfterItsLibraryAndNumber) {
    // The name is the folder name without ".icons", a dash, and the number. It is empty when the
    // file is not a numbered .ico, when it is not in a .icons folder, or when that folder's name
    // is empty.
    const std::pair<const char*, const char*> cases[] = {
        {"/p/share/kestrune/kestrunefoldericon.icons/201.ico", "kestrunefoldericon-201"},
        {"kestrunefoldericon.icons/204.ico", "kestrunefoldericon-204"},
        {"/p/ext.icons/notes.txt", ""},
        {"/p/ext/201.ico", ""},
        {"/p/.icons/201.ico", ""},
        {"201.ico", ""},
    };
    for (const auto& [file, name] : cases)
        EXPECT_EQ(EmblemNameOf(file), name) << file;
}
