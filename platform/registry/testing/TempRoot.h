/*
 * Creates a unique directory with mkdtemp under KESTRUNE_TEST_TMP, or under /tmp when that is
 * unset or empty. It points KESTRUNE_ROOT at the directory and clears KESTRUNE_HKLM_READONLY. The
 * destructor unsets both variables and removes the tree, ignoring errors.
 */
#pragma once
// A fresh KESTRUNE_ROOT for one test, removed afterwards.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace kestrune::registry::testing {

class TempRoot {
public:
    TempRoot() {
        const char* base = std::getenv("KESTRUNE_TEST_TMP");
        std::filesystem::path dir = base && *base ? base : "/tmp";
        std::filesystem::create_directories(dir);
        std::string tmpl = (dir / "kr-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, hence the writable string. Failure aborts the
        // process.
        if (!mkdtemp(tmpl.data()))
            std::abort();
        path_ = tmpl;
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

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace kestrune::registry::testing
