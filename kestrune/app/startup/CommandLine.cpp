/*
 * Reads the joined command line. An exact match and a prefix test choose the start kind. A scan
 * for "-" or "/" followed by a whole word, compared without case, finds the registration word.
 */
#include "kestrune/app/startup/CommandLine.h"

#include <cctype>

namespace kestrune::startup {

namespace {

// Whether the word at pos (ending at a blank, a tab or the end) is word,
// case ignored.
bool WordIs(const std::string& line, std::size_t pos, const std::string& word) {
    std::size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t')
        ++end;
    // Lengths are compared first, so "-RegServerX" fails. A "-" at the end gives an empty word,
    // which matches nothing.
    if (end - pos != word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[pos + i])) !=
            std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

} // namespace

StartKind ClassifyCommandLine(const std::string& line) {
    // Case matters here, unlike in ScanRegistrationWord. "-Embedding" is a prefix test, so
    // "-EmbeddingX" is a full start too.
    if (line == "-CreateImage")
        return StartKind::CreateImage;
    if (line.empty() || line.rfind("-Embedding", 0) == 0)
        return StartKind::FullStart;
    return StartKind::ModuleOnly;
}

RegistrationWord ScanRegistrationWord(const std::string& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '-' && line[i] != '/')
            continue;
        if (WordIs(line, i + 1, "UnregServer"))
            return RegistrationWord::UnregServer;
        if (WordIs(line, i + 1, "RegServer"))
            return RegistrationWord::RegServer;
    }
    return RegistrationWord::None;
}

// No quoting: {"a b"} and {"a", "b"} both give "a b", and no arguments give "", which is a full
// start.
std::string JoinCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) {
        if (!line.empty())
            line += ' ';
        line += a;
    }
    return line;
}

} // namespace kestrune::startup
