#pragma once
// What the export's tests share: a drive letter K: on a temporary folder,
// the service log captured there, a fixed time zone and a fake clock.
#include "kestrunempipe/base/SyncMessages.h"
#include "kestrunempipe/sync/FeedCalls.h"
#include "kestrunempipe/testing/FakeClock.h"
#include "kestrunempipe/testing/LogCapture.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/ScopedTimeZone.h"
#include "platform/paths/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace kestrune::mpipe::testing {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every regular file below root: its path relative to root, with "/".
inline std::map<std::string, std::string> FilesBelow(const std::string& root) {
    std::map<std::string, std::string> out;
    if (!std::filesystem::exists(root))
        return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[std::filesystem::relative(e.path(), root).string()] = ReadFile(e.path().string());
    return out;
}

class ExportFixture : public ::testing::Test {
protected:
    ExportFixture() {
        drive_ = root_.path() + "/drive";
        std::filesystem::create_directories(drive_ + "/Mail/Inbox");
        paths::DefineDosDevice(0, "K:", drive_);
        job_.folder = "K:\\Mail\\Inbox";
        job_.syncRange = 1;
        job_.mailStatus = 1;
        job_.stopFlag = &stop_;
    }

    // The POSIX path of a path below the service's folder ("a/b.txt").
    std::string Out(const std::string& rel) const { return drive_ + "/Mail/Inbox/" + rel; }
    std::map<std::string, std::string> Exported() const {
        return FilesBelow(drive_ + "/Mail/Inbox");
    }

    paths::testing::TempRoot root_;
    paths::testing::ScopedTimeZone tz_{"UTC"};
    LogCapture log_{root_.path()};
    FakeClock clock_{1262304000}; // 2010-01-01
    std::string drive_;
    std::atomic<int> stop_{0};
    ExchangeExportJob job_;
};

} // namespace kestrune::mpipe::testing
