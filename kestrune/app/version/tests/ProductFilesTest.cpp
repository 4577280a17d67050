// Every program and shared library of the product that the build puts in
// the bin folder carries its version block. The build lists the product
// files (cmake/KestruneVersion.cmake: every program and shared library but
// tests, test helpers and benchmarks), so a new program whose
// CMakeLists.txt forgets kestrune_version_block fails here by name.
#include "kestrune/app/version/CFileVersionInfo.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

struct ProductFile {
    fs::path path;
    std::string target;
    std::string type; // EXECUTABLE, SHARED_LIBRARY or MODULE_LIBRARY
};

std::vector<ProductFile> ReadProductList() {
    std::vector<ProductFile> out;
    std::ifstream in(KESTRUNE_PRODUCT_LIST_FILE);
    for (std::string line; std::getline(in, line);) {
        std::stringstream s(line);
        ProductFile f;
        std::string path;
        if (std::getline(s, path, '\t') && std::getline(s, f.target, '\t') &&
            std::getline(s, f.type, '\t')) {
            f.path = path;
            out.push_back(f);
        }
    }
    return out;
}

bool Same(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

std::string Joined(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names)
        s += (s.empty() ? "" : ", ") + n;
    return s;
}

} // namespace

// The rule that decides what is a product file keeps the programs and
// libraries users get and leaves tests, test helpers and build tools (which
// the build keeps out of bin/) out.
TEST(ProductFiles, TheListHoldsTheProductAndNoTests) {
    const char* bin = std::getenv("KESTRUNE_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    const auto list = ReadProductList();
    ASSERT_FALSE(list.empty()) << KESTRUNE_PRODUCT_LIST_FILE;
    std::vector<std::string> names;
    for (const auto& f : list)
        if (Same(f.path.parent_path(), bin))
            names.push_back(f.path.filename().string());
    for (const char* product : {"kestrunefsd", "kestrune-reg", "kestrune-phone",
                                "kestrune-crashbox", "libconasim.so", "kestrune", "kestrunempipe"})
        EXPECT_NE(std::find(names.begin(), names.end(), product), names.end()) << product;
    for (const char* other :
         {"fileversion_tests", "version_platform_tests", "driver_semaphore_probe",
          "libconapi_partial_module.so", "crashdump_crasher", "kestrune-verblock"})
        EXPECT_EQ(std::find(names.begin(), names.end(), other), names.end()) << other;
}

// Each product file in bin/ carries a block that names it, with the
// product's name, maker and version; files without one are named.
TEST(ProductFiles, EveryProductFileInBinCarriesItsVersionBlock) {
    const char* bin = std::getenv("KESTRUNE_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    std::vector<std::string> missing, withoutBlock;
    int read = 0;
    for (const ProductFile& f : ReadProductList()) {
        if (!Same(f.path.parent_path(), bin))
            continue;
        const std::string name = f.path.filename().string();
        if (!fs::exists(f.path)) {
            missing.push_back(name);
            continue;
        }
        CFileVersionInfo info([] { return LANGID{0x0409}; });
        if (!info.Open(f.path.string())) {
            withoutBlock.push_back(name + " (target " + f.target + ")");
            continue;
        }
        ++read;
        EXPECT_EQ(info.GetOriginalFileName(), name);
        EXPECT_EQ(info.GetInternalName(), f.target) << name;
        EXPECT_EQ(info.GetProductName(), "Kestrune") << name;
        EXPECT_EQ(info.GetCompanyName(), "Kestrune") << name;
        EXPECT_FALSE(info.GetFileDescription().empty()) << name;
        EXPECT_FALSE(info.GetLegalCopyright().empty()) << name;
        EXPECT_EQ(info.GetFileVersion(), KESTRUNE_FILE_VERSION_TEXT) << name;
        EXPECT_EQ(info.GetProductVersion(), KESTRUNE_FILE_VERSION_TEXT) << name;
        EXPECT_EQ(info.GetFileType(), f.type == "EXECUTABLE" ? VFT_APP : VFT_DLL) << name;
        if (f.target == "kestrunempipe") {
            EXPECT_EQ(info.GetFileDescription(), "Kestrune Vardemi");
            EXPECT_EQ(info.GetFileVersion(), "1.8.1.604");
        }
    }
    EXPECT_TRUE(withoutBlock.empty())
        << "product files without a version block: " << Joined(withoutBlock)
        << "\ncall kestrune_version_block(TARGET <target>) after the target's add_executable or "
           "add_library (cmake/KestruneVersion.cmake)";
    EXPECT_TRUE(missing.empty()) << "product files not built: " << Joined(missing);
    EXPECT_GT(read, 0);
}
