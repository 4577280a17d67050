#pragma once
// kestrune's short usage, printed for "--help" and for a command line that
// starts nothing (neither a full start, an image creation nor a
// registration word).
#include <string>

namespace kestrune::program {

enum class UsageRequest {
    None,    // the line starts something: no usage
    Help,    // "--help", "-help", "-h", "-?", "/?": the usage, exit 0
    Unknown, // the usage on the error output, and the start ends
};

UsageRequest ClassifyUsage(const std::string& commandLine);

const char* KestruneUsage();

} // namespace kestrune::program
