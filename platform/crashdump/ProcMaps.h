#pragma once
// Reads the lines of /proc/<pid>/maps from a buffer without allocating, so
// that the crash handler can walk its own mappings.
#include <cstddef>
#include <cstdint>

namespace kestrune::crashdump {

struct MapsLine {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t offset = 0;
    std::uint64_t inode = 0;
    unsigned devMajor = 0;
    unsigned devMinor = 0;
    bool readable = false;
    bool executable = false;
    const char* path = nullptr; // points into the buffer, not NUL-terminated
    std::size_t pathLength = 0;
};

class MapsCursor {
public:
    MapsCursor(const char* text, std::size_t length) : text_(text), length_(length) {}
    // The next well-formed line; false at the end. Malformed lines are skipped.
    bool Next(MapsLine& line);

private:
    const char* text_;
    std::size_t length_;
    std::size_t pos_ = 0;
};

// True when both lines name the same file (device, inode and path).
bool SameFile(const MapsLine& a, const MapsLine& b);

} // namespace kestrune::crashdump
