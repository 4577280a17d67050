#pragma once
// A picture of items as the file manager shows them with their overlays:
// one row per item, its icon (a page or a folder) with the overlay's icon
// drawn over it, and its path. Needs a Qt GUI application.
#include <string>
#include <vector>

namespace kestrune::shell {

struct OverlayRow {
    std::string path;
    bool folder = false;
    std::string iconFile; // the overlay's icon file; empty for none
};

// Draws the rows into a PNG file. False with error set when an icon file
// cannot be read or the picture cannot be written.
bool DrawOverlayPicture(const std::vector<OverlayRow>& rows, const std::string& file,
                        std::string* error);

} // namespace kestrune::shell
