#pragma once
// Icons as the file manager takes them from a library: a library's icon
// resources are icon files (.ico, one icon at several sizes, each image
// stored as PNG data) named by their resource numbers ("201.ico") in a folder
// beside the library named after it ("kestrunefoldericon.icons" beside
// "kestrunefoldericon.so"; an installation keeps that folder in the modules'
// data folder, paths::ModuleDataDirOf). An icon index, as an overlay
// identifier gives it with its library, counts those resources in number
// order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::shell {

struct IconImage {
    int width = 0;  // 1..256
    int height = 0; // 1..256
    int bitCount = 0;
    int colourCount = 0; // colours of a palette image under 256; 0 otherwise
    std::vector<std::uint8_t> png;
};

// Writes an icon file holding the images in their order. False with error
// set when it cannot be written or an image cannot be held (a size outside
// 1..256, no data).
bool WriteIconFile(const std::string& path, const std::vector<IconImage>& images,
                   std::string* error);

// The images of an icon file; nothing when the file is missing, is no icon
// file, or an image lies outside it.
std::optional<std::vector<IconImage>> ReadIconFile(const std::string& path);

// The folder of a library's icon resources: beside it, else in the modules'
// data folder of an installation when it is there.
std::string IconResourceFolder(const std::string& library);

// The icon file of the resource at index of a library; nothing when the
// library has no such resource.
std::optional<std::string> IconFileOf(const std::string& library, int index);

// The name an icon theme gives an icon resource as an emblem: the library's
// name and the resource number ("kestrunefoldericon-201" for
// ".../kestrunefoldericon.icons/201.ico"; the theme's file is
// "emblem-kestrunefoldericon-201.png"). Empty for a file that is no icon
// resource of a library.
std::string EmblemNameOf(const std::string& iconFile);

} // namespace kestrune::shell
