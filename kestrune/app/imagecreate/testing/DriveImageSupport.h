#pragma once
// What the end-to-end tests of the drive image share: the application log
// as text, the e2fsprogs tools run on the image, and file contents.
#include "kestrune/core/log/CApplicationLog.h"
#include "platform/process/Spawn.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::testing {

class LogLines : public ILogReceiver {
public:
    void Receive(const char* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ += text;
    }
    std::string Text() {
        CApplicationLog::Instance().Write("-");
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

// Runs a tool (found in PATH, no shell) and returns its exit status and
// output.
inline std::pair<int, std::string> RunTool(const std::vector<std::string>& argv) {
    process::RunOptions options;
    options.spawn.searchPath = true;
    options.captureOut = true;
    options.errToOut = true;
    const process::RunResult run = process::RunProgram(argv, options);
    return {run.exitCode, run.out};
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace kestrune::testing
