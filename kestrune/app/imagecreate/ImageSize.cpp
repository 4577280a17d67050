/*
 * Turns the stored ImageSize index into one of six offered sizes, and converts counts and byte
 * totals through a unit table in which every step above Kb is a factor of 1000, not 1024.
 */
#include "kestrune/app/imagecreate/ImageSize.h"

#include "kestrune/core/settings/CSystemProperties.h"

namespace kestrune {

const SizeUnit SizeUnitTable[7] = {
    {1ULL, "byte"},
    {1024ULL, "Kb"},
    {1024000ULL, "Mb"},
    {1024000000ULL, "Gb"},
    {1024000000000ULL, "Tb"},
    {1024000000000000ULL, "Pb"},
    {1024000000000000000ULL, "Eb"},
};

namespace {

struct OfferedSize {
    int count;
    int unit;
};

constexpr OfferedSize kOffered[6] = {{100, 2}, {300, 2}, {500, 2}, {1, 3}, {2, 3}, {4, 3}};
constexpr DWORD kDefaultIndex = 1;

} // namespace

void GetImageSizeSetting(int& count, int& unit, HKEY root) {
    DWORD index = kDefaultIndex;
    // A failed read, or an index past the six entries, falls back to index 1, which is 300 Mb.
    if (FAILED(CSystemProperties::Instance().GetImageSize(index, root)) || index >= 6)
        index = kDefaultIndex;
    count = kOffered[index].count;
    unit = kOffered[index].unit;
}

ULONGLONG ImageSizeBytes(int count, int unit) {
    if (count < 0 || unit < 0 || unit > 6)
        return 0;
    return static_cast<ULONGLONG>(count) * SizeUnitTable[unit].Divisor;
}

std::string ScaledSizeText(ULONGLONG bytes) {
    int unit = 0;
    // Moves up only while the quotient exceeds 1000, so 1,024,000,000 bytes gives exactly 1000 at
    // Mb and stays "1000Mb"; the bound of 6 keeps even ~0ULL at Eb.
    while (unit < 6 && bytes / SizeUnitTable[unit].Divisor > 1000)
        ++unit;
    return std::to_string(bytes / SizeUnitTable[unit].Divisor) + SizeUnitTable[unit].Name;
}

} // namespace kestrune
