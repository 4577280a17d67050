/*
 * Makes a unique directory under KESTRUNE_TEST_TMP, or under /tmp when that variable is unset or
 * empty, points KESTRUNE_ROOT at it for the object's life and deletes the whole tree afterwards.
 * ScopedTimeZone likewise sets TZ and restores the previous value, or its absence, at scope end.
 */
#pragma once
// A fresh KESTRUNE_ROOT for one test, removed with everything in it at the end.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrune::mpipe::test {

class TempRoot {
public:
    TempRoot() {
        const char* base = std::getenv("KESTRUNE_TEST_TMP");
        std::string dir = base && *base ? base : "/tmp";
        std::filesystem::create_directories(dir);
        std::string tmpl = dir + "/mpipe-XXXXXX";
        // mkdtemp fills in the XXXXXX in place and returns null on failure; the test cannot run
        // without its directory, so the process aborts.
        if (!mkdtemp(tmpl.data()))
            std::abort();
        path_ = tmpl;
        setenv("KESTRUNE_ROOT", path_.c_str(), 1);
    }
    ~TempRoot() {
        unsetenv("KESTRUNE_ROOT");
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Runs the test's local-time code in a fixed zone.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        if (old) {
            had_ = true;
            old_ = old;
        }
        setenv("TZ", tz, 1);
        // tzset makes the C local-time functions read the new TZ.
        tzset();
    }
    ~ScopedTimeZone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

} // namespace kestrune::mpipe::test
