#pragma once
// The pictures kestrune-screenshots draws: each of kestrune's windows with
// sample contents, as the program shows it.
#include <string>

namespace kestrune::screenshots {

// Draws every window into folder/<name>.png (GUI thread, with the
// application made); false, after trying every window, when one could not
// be drawn. Writes what it did (and failed) to standard output and error.
bool DrawAppWindows(const std::string& folder);

} // namespace kestrune::screenshots
