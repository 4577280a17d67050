/*
 * Maps an absolute path below the drives directory to its drive-letter form and returns any other
 * argument unchanged.
 */
#include "platform/shell/HostPath.h"

#include "platform/paths/Locations.h"

#include <cctype>
#include <filesystem>

namespace kestrune::shell {

std::string LocalPathOfArgument(const std::string& argument) {
    namespace fs = std::filesystem;
    if (argument.empty() || argument[0] != '/')
        return argument;
    const fs::path drives = fs::path(paths::DrivesDir()).lexically_normal();
    const fs::path p = fs::path(argument).lexically_normal();
    const fs::path rel = p.lexically_relative(drives);
    if (rel.empty() || rel.begin()->string() == ".." || rel.begin()->string() == ".")
        return argument;
    auto it = rel.begin();
    const std::string letter = it->string();
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
        return argument;
    std::string out = letter + ":";
    for (++it; it != rel.end(); ++it)
        if (!it->empty())
            out += "\\" + it->string();
    if (out.size() == 2)
        out += "\\";
    return out;
}

} // namespace kestrune::shell
