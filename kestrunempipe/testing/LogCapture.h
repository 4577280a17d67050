#pragma once
// Opens the process-wide service log into a test's folder and reads back its
// messages without their time stamps.
#include "kestrunempipe/base/SyncLog.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestrune::mpipe::testing {

// Reads the messages of a log file.
class LogReader {
public:
    explicit LogReader(std::string path) : path_(std::move(path)) {}

    // The messages so far, the "%Y-%m-%d %H:%M:%S " stamp and CR LF removed.
    std::vector<std::string> Messages() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        std::vector<std::string> out;
        std::size_t pos = 0;
        while (pos < text.size()) {
            auto end = text.find("\r\n", pos);
            if (end == std::string::npos)
                end = text.size();
            out.push_back(text.substr(pos + 20, end - pos - 20));
            pos = end + 2;
        }
        return out;
    }

    bool Has(const std::string& message) const {
        for (const auto& m : Messages())
            if (m == message)
                return true;
        return false;
    }

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Opens the process-wide log in folder for the test's lifetime.
class LogCapture : public LogReader {
public:
    explicit LogCapture(const std::string& folder) : LogReader(folder + "/sync_root.log") {
        GetSyncLog().Open(Path());
    }
    ~LogCapture() { GetSyncLog().Close(); }
};

} // namespace kestrune::mpipe::testing
