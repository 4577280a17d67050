#pragma once
// Runs msgconvert (Email::Outlook::Message) on a .msg file, as an outside
// check that the file is a readable Outlook message.
#include "platform/process/Spawn.h"

#include <string>

namespace kestrune::mapi::testing {

struct MsgConvertResult {
    int exitCode = -1;
    std::string eml;    // the mail msgconvert made of the file
    std::string errors; // what it wrote to stderr
};

inline MsgConvertResult MsgConvert(const std::string& msgFile) {
    process::RunOptions options;
    options.spawn.searchPath = true;
    options.captureOut = true;
    options.captureErr = true;
    const process::RunResult run =
        process::RunProgram({"msgconvert", "--outfile", "-", msgFile}, options);
    MsgConvertResult result;
    result.exitCode = run.exitCode;
    result.eml = run.out;
    result.errors = run.err;
    return result;
}

} // namespace kestrune::mapi::testing
