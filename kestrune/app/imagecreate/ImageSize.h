#pragma once
// The sizes a drive image is offered in, and size texts. A megabyte here is
// 1,024,000 bytes and a gigabyte 1,024,000,000 bytes.
#include "platform/registry/Registry.h"
#include "platform/win/WinTypes.h"

#include <string>

namespace kestrune {

struct SizeUnit {
    ULONGLONG Divisor;
    const char* Name;
};

// "byte", "Kb", "Mb", "Gb", "Tb", "Pb", "Eb".
extern const SizeUnit SizeUnitTable[7];

// The ImageSize setting (index 0..5) under root as a count and a unit index:
// 100 Mb, 300 Mb, 500 Mb, 1 Gb, 2 Gb, 4 Gb. A value that cannot be read, or
// an index of 6 or more, gives 300 Mb.
void GetImageSizeSetting(int& count, int& unit, HKEY root);

// count x the unit's divisor.
ULONGLONG ImageSizeBytes(int count, int unit);

// An existing file's size as the question shows it: the largest unit in
// which the size is at most 1000 of it, with no blank ("300Mb", "1000Mb",
// "4Gb", "0byte").
std::string ScaledSizeText(ULONGLONG bytes);

} // namespace kestrune
