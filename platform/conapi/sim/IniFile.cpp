/*
 * ParseIni walks text line by line. A bracketed line opens a new section, and each key=value line
 * is added to the latest section; the first malformed line ends the parse. FormatIni writes the
 * same shape back, with a blank line between sections.
 */
#include "platform/conapi/sim/IniFile.h"

#include <sstream>

namespace kestrune::conasim {

namespace {

// Strips spaces, tabs and carriage returns at both ends; a string of only those becomes empty.
std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

} // namespace

// A linear scan, so with duplicate keys the earliest value wins.
std::optional<std::string> IniSection::Get(const std::string& key) const {
    for (const auto& [k, v] : values)
        if (k == key)
            return v;
    return std::nullopt;
}

std::optional<std::vector<IniSection>> ParseIni(const std::string& text, std::string* error) {
    std::vector<IniSection> sections;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Drops the carriage return of CRLF files, so it never ends up in a value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string t = Trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';')
            continue;
        if (t.front() == '[' && t.back() == ']') {
            sections.push_back(IniSection{Trim(t.substr(1, t.size() - 2)), {}});
            continue;
        }
        // The split is made on the untrimmed line, so the value keeps its spaces: "a = b " gives
        // key "a" and value " b ".
        const auto eq = line.find('=');
        // A key=value line before any section header is an error too, as is one with an empty key.
        if (eq == std::string::npos || sections.empty() || Trim(line.substr(0, eq)).empty()) {
            if (error)
                *error = "line " + std::to_string(number) + ": not a section or key=value";
            return std::nullopt;
        }
        sections.back().values.emplace_back(Trim(line.substr(0, eq)), line.substr(eq + 1));
    }
    return sections;
}

std::string FormatIni(const std::vector<IniSection>& sections) {
    std::string out;
    for (const auto& s : sections) {
        if (!out.empty())
            out += '\n';
        out += '[' + s.name + "]\n";
        for (const auto& [k, v] : s.values)
            out += k + '=' + v + '\n';
    }
    return out;
}

} // namespace kestrune::conasim
