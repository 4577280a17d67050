#pragma once
// A fresh KESTRUNE_ROOT for one test, removed with everything in it at the
// end (a test that takes permissions away gives them back). Folders are made below
// KESTRUNE_TEST_TMP when the build sets it. The machine hive starts writable:
// KESTRUNE_HKLM_READONLY is cleared on the way in and on the way out.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrune::paths::testing {

// A fresh folder "<prefix>XXXXXX" below KESTRUNE_TEST_TMP (or /tmp); empty
// when it cannot be made.
inline std::string MakeTempDir(const std::string& prefix) {
    const char* base = std::getenv("KESTRUNE_TEST_TMP");
    const std::string dir = base && *base ? base : "/tmp";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string tmpl = dir + "/" + prefix + "XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

class TempRoot {
public:
    TempRoot() : path_(MakeTempDir("root-")) {
        if (path_.empty())
            std::abort();
        setenv("KESTRUNE_ROOT", path_.c_str(), 1);
        unsetenv("KESTRUNE_HKLM_READONLY");
    }
    ~TempRoot() {
        unsetenv("KESTRUNE_HKLM_READONLY");
        unsetenv("KESTRUNE_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return path_; }

    // Creates a folder below the root and returns its path.
    std::string MakeDir(const std::string& rel) const {
        const std::string p = path_ + "/" + rel;
        std::filesystem::create_directories(p);
        return p;
    }

private:
    std::string path_;
};

} // namespace kestrune::paths::testing
