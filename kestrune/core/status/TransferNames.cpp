/*
 * Makes and recognises the engine's temporary names. Transfer and aside names are a fixed prefix
 * plus 16 lowercase hexadecimal digits, and each kind has its own atomic counter so that
 * concurrent callers get distinct numbers. IsTransferName also accepts the connectivity module's
 * prefix and the older suffix form.
 */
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
    // "%08x%08x" fills all 17 bytes of digits, the terminator included; pid 0x1a2b with counter 3
    // gives "00001a2b00000003".
    std::snprintf(digits, sizeof digits, "%08x%08x", pid, n);
    return std::string(kTransferNamePrefix) + digits;
}

namespace {

// FNV-1a over the name's bytes, folded to 32 bits.
std::uint32_t NameHash(std::string_view name) {
    std::uint32_t h = 2166136261u;
    for (const char c : name) {
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return h;
}

std::string Hex8(std::uint32_t v) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", v);
    return digits;
}

constexpr std::size_t kAsideNameSize = kAsideNamePrefix.size() + 16;

} // namespace

std::string NewAsideName(std::string_view name) {
    static std::atomic<std::uint32_t> counter{0};
    // The last eight digits are pid * 65536 + counter, modulo 2^32, so only the low 16 bits of the
    // pid show.
    return std::string(kAsideNamePrefix) + Hex8(NameHash(name)) +
           Hex8(static_cast<std::uint32_t>(::getpid()) * 65536u + ++counter);
}

bool IsAsideName(std::string_view aside) {
    // Uppercase digits are refused, as Hex8 writes only lowercase.
    if (aside.size() != kAsideNameSize || !StartsWith(aside, kAsideNamePrefix)) {
        return false;
    }
    for (const char c : aside.substr(kAsideNamePrefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool IsAsideNameOf(std::string_view aside, std::string_view name) {
    return IsAsideName(aside) && aside.substr(kAsideNamePrefix.size(), 8) == Hex8(NameHash(name));
}

bool IsTransferName(std::string_view name) {
    if (StartsWith(name, kTransferNamePrefix) || StartsWith(name, CONA_PARTIAL_NAME_PREFIX) ||
        IsAsideName(name)) {
        return true;
    }
    // The older form needs at least one character between the leading dot and the suffix, so
    // ".kestrune-part" alone does not match.
    return name.size() > kOldPartialSuffix.size() + 1 && name.front() == '.' &&
           name.substr(name.size() - kOldPartialSuffix.size()) == kOldPartialSuffix;
}

} // namespace kestrune
