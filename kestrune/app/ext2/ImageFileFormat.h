#pragma once
// The developer tool format-image: an image file made (or cut) to a size and
// formatted, headlessly.
#include "kestrune/app/ext2/Ext2Formatter.h"
#include "platform/win/WinTypes.h"

#include <cstdint>
#include <string>

namespace kestrune::ext2 {

// Formats the image file at path (absolute or relative to the working
// folder). bytes 0 formats the file at the size it has; otherwise the file
// is created, or cut or extended, to bytes first. A file another program
// holds (an attached image, a format in progress: its lock) is refused
// before anything touches it. When the format fails, a file this call
// created is removed again; an existing one stays (cut to bytes). Returns 0,
// or 1 with *message saying why and the last error set.
int FormatImageFile(const std::string& path, std::uint64_t bytes, std::string* message,
                    const Ext2Progress& progress = {}, const Ext2Cancelled& cancelled = {});

} // namespace kestrune::ext2
