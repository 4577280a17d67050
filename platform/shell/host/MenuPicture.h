#pragma once
// A picture of a context menu as the file manager pops it up: its entries
// and separators, with its first popup opened beside it. Needs a Qt GUI
// application.
#include <string>

namespace kestrune::shell {

class Menu;

// Draws the menu into a PNG file. False with error set when it cannot be
// drawn or written.
bool DrawMenuPicture(const Menu& menu, const std::string& file, std::string* error);

} // namespace kestrune::shell
