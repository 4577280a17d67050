#pragma once
// Telling the user that the settings could not be read. Without this the
// programs would run on their defaults and print "-" for every setting,
// and nobody would learn that the settings file is damaged.
#include <string>

namespace kestrune {

// The text that says why the user's settings cannot be read and where they
// are; empty when they can be read.
std::string UnreadableSettingsText();

// When the user's settings cannot be read: the log line "SYSTEM: " and the
// text, an error box with it, and the same on the error output after
// "<program>: ". True when there was something to say.
bool ReportUnreadableSettings(const char* program);

} // namespace kestrune
