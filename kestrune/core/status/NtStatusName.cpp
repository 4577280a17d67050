#include "kestrune/core/status/NtStatusName.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace kestrune {

namespace {

struct NtStatusEntry {
    std::uint32_t code;
    const char* name;
};

// Generated at build time from the ntstatus.h of mingw-w64, sorted by code.
constexpr NtStatusEntry kNames[] = {
#include "NtStatusNames.inc"
};

static_assert(std::size(kNames) > 0);

} // namespace

const char* GetNtStatusName(NTSTATUS status) {
    const auto code = static_cast<std::uint32_t>(status);
    const auto it =
        std::lower_bound(std::begin(kNames), std::end(kNames), code,
                         [](const NtStatusEntry& e, std::uint32_t c) { return e.code < c; });
    return it != std::end(kNames) && it->code == code ? it->name : "STATUS_UNKNOWN";
}

} // namespace kestrune
