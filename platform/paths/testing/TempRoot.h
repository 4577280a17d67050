#pragma once
// A fresh KESTRUNE_ROOT for one test, removed with everything in it at the
// end (a test that takes permissions away gives them back). Folders are made below
// KESTRUNE_TEST_TMP when the build sets it.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrune::paths::testing {

class TempRoot {
public:
    TempRoot() {
        const char* base = std::getenv("KESTRUNE_TEST_TMP");
        std::string dir = base && *base ? base : "/tmp";
        std::filesystem::create_directories(dir);
        std::string tmpl = dir + "/root-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            std::abort();
        path_ = tmpl;
        setenv("KESTRUNE_ROOT", path_.c_str(), 1);
    }
    ~TempRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        unsetenv("KESTRUNE_ROOT");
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
