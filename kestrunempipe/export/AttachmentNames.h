#pragma once
// File names of saved attachments. An attachment's name comes from outside;
// whatever it holds, the file lands inside the attachment folder, under a
// name of its own within one save, and fits the file system's name limit.
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kestrune::mpipe {

// Longest name MakeAttachmentFileName keeps: a buffer of MAX_PATH with its NUL.
inline constexpr std::size_t kAttachmentNameUnits = 259;

// The cleaned name of the thorough way: at most 259 UTF-16 units (cut at a
// character boundary), every double quote, "&", "*", "+", ",", "-", "/",
// ":", ";", "<", "=", ">", "?", "[", "\", "]", "^", "|" and control
// character turned into "_"; a name of dots only has them turned into "_"
// too, and the result is cut to the file system's name limit.
std::string MakeAttachmentFileName(std::string_view name);

// The name of the fast way: the part after the last "/" or "\" (so no path
// leaves the folder), cut to the name limit. nullopt when that part is
// empty, "." or "..", or holds a character Windows refuses in file names
// ("<", ">", ":", double quote, "|", "?", "*", control characters): such a
// save fails, and the thorough way saves the attachment under a cleaned name.
std::optional<std::string> AttachmentBaseName(std::string_view name);

// The names used by one save into one folder. A name is first cut to what
// the folder leaves of the path limit (keeping its extension); a name taken
// already (in any case) then gets " (2)", " (3)"... before its extension, so
// two attachments of one mail that share a name both survive, and none takes
// a reserved name (the mail's own text file).
class AttachmentNameSet {
public:
    // Names of at most maxUnits UTF-16 units.
    explicit AttachmentNameSet(std::size_t maxUnits = kAttachmentNameUnits);
    // For a save into folder (a local path).
    static AttachmentNameSet ForFolder(std::string_view folder);

    // name is never handed out.
    void Reserve(const std::string& name);
    std::string Claim(const std::string& name);

private:
    std::size_t maxUnits_;
    std::set<std::string> used_; // folded names
};

} // namespace kestrune::mpipe
