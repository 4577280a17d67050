#pragma once
// The service's own folder in each phone's folder of the backing volume
// (directly below the drive's top folder): the service writes the files it
// fetches there until they are complete, on the same file system as their
// place, so that a complete file takes its name in one step. kestrunefsd
// never shows the folder through the drive: it is left out of listings, a
// lookup does not find it, and no operation through the drive makes, opens,
// renames or removes anything of that name there. Deeper down the name is
// an ordinary name.
#include <string_view>

namespace kestrune::fsd {

inline constexpr std::string_view FSD_SERVICE_FOLDER_NAME = ".kestrune-transfers";

// Whether path (relative to the volume's top folder, "P/name", no leading
// "/") is the service's folder of a phone.
constexpr bool IsServiceFolderPath(std::string_view path) {
    const auto slash = path.find('/');
    return slash != std::string_view::npos && slash > 0 &&
           path.substr(slash + 1) == FSD_SERVICE_FOLDER_NAME;
}

} // namespace kestrune::fsd
