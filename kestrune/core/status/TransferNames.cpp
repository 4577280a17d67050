#include "kestrune/core/status/TransferNames.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/conapi/ConaTypes.h"

namespace kestrune {

namespace {

constexpr std::string_view kOldPartialSuffix = ".kestrune-part";

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string NewTransferName() {
    static std::atomic<std::uint32_t> counter{0};
    const auto pid = static_cast<std::uint32_t>(::getpid());
    const std::uint32_t n = ++counter;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%08x%08x", pid, n);
    return std::string(kTransferNamePrefix) + digits;
}

bool IsTransferName(std::string_view name) {
    if (StartsWith(name, kTransferNamePrefix) || StartsWith(name, CONA_PARTIAL_NAME_PREFIX)) {
        return true;
    }
    return name.size() > kOldPartialSuffix.size() + 1 && name.front() == '.' &&
           name.substr(name.size() - kOldPartialSuffix.size()) == kOldPartialSuffix;
}

} // namespace kestrune
