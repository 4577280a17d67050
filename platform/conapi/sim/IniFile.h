#pragma once
// A small INI reader and writer for the simulator's device.ini: sections in
// file order (a section name may repeat), "key=value" lines, "#" or ";"
// comments. Values keep their spaces; keys are trimmed.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::conasim {

struct IniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;

    // The first value of key, or nullopt.
    std::optional<std::string> Get(const std::string& key) const;
};

// Parses text; lines that are neither sections, comments nor key=value are
// reported through *error (with their line number) and make the result nullopt.
std::optional<std::vector<IniSection>> ParseIni(const std::string& text, std::string* error);

// Writes sections back; values must not hold line breaks.
std::string FormatIni(const std::vector<IniSection>& sections);

} // namespace kestrune::conasim
