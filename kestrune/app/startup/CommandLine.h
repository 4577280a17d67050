#pragma once
// kestrune's command line: the arguments after the program name joined
// with blanks, then read by two rules. The first picks the kind of start;
// the second, the module's own, looks for a registration word.
#include <string>
#include <vector>

namespace kestrune::startup {

enum class StartKind {
    CreateImage, // exactly "-CreateImage": make a new drive image, nothing else
    FullStart,   // empty, or beginning with "-Embedding": the drive service
    ModuleOnly,  // anything else: straight to the module's parsing
};

StartKind ClassifyCommandLine(const std::string& line);

enum class RegistrationWord { None, RegServer, UnregServer };

// Each "-" or "/" in the line is followed by a word, up to a blank, a tab
// or the end; the first word that is "UnregServer" or "RegServer" (in any
// case) decides. None when no word is.
RegistrationWord ScanRegistrationWord(const std::string& line);

std::string JoinCommandLine(const std::vector<std::string>& args);

} // namespace kestrune::startup
