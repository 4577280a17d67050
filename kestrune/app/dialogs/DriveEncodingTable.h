#pragma once
// The file-name encodings the options dialog offers, each "name (languages)".
#include <array>
#include <string>

namespace kestrune {

extern const std::array<const char*, 48> DriveEncodingTable;

// The name of an entry: its text before " (" (what the driver and the
// Encoding setting take).
std::string EncodingName(const std::string& entry);

// The first entry whose name equals name exactly, or -1.
int FindEncoding(const std::string& name);

} // namespace kestrune
