/*
 * Writes and reads icon files in the little-endian layout of a 6-byte header, one 16-byte entry
 * per image, then the image data in entry order. It also finds the icon resources a library keeps
 * as numbered .ico files, in a folder beside it or in its module data directory. IconFileOf
 * resolves an index to one of those files, and EmblemNameOf turns such a file's path back into a
 * short name built from the library's base name and the resource number.
 */
#include "platform/shell/IconFile.h"

#include "platform/paths/InstallLayout.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <sys/stat.h>

namespace kestrune::shell {

namespace {

constexpr std::size_t kDirSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::uint16_t kIconType = 1;

// Little-endian; only the low 16 bits of v are written.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::uint32_t Get16(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}

std::uint32_t Get32(const std::uint8_t* p) {
    return Get16(p) | (Get16(p + 2) << 16);
}

// The resource number of an icon file's name ("201.ico"), or -1.
long ResourceNumber(const std::string& name) {
    constexpr const char* kExt = ".ico";
    // "201.ico" gives 201; the name must have at least one digit before .ico, and at most five
    // digits keep stol within range.
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, kExt) != 0) {
        return -1;
    }
    const std::string digits = name.substr(0, name.size() - 4);
    if (digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    return std::stol(digits);
}

} // namespace

bool WriteIconFile(const std::string& path, const std::vector<IconImage>& images,
                   std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    // The image count must fit the header's 16-bit field.
    if (images.empty() || images.size() > 0xFFFF) {
        return fail("an icon file holds 1 to 65535 images");
    }
    std::vector<std::uint8_t> out;
    Put16(out, 0);
    Put16(out, kIconType);
    Put16(out, static_cast<std::uint32_t>(images.size()));
    // Image data follows the directory: with two images the first starts at 6 + 2 * 16 = 38 and
    // the second at 38 plus the first's size.
    std::uint32_t offset = static_cast<std::uint32_t>(kDirSize + kEntrySize * images.size());
    for (const IconImage& image : images) {
        if (image.width < 1 || image.width > 256 || image.height < 1 || image.height > 256 ||
            image.png.empty()) {
            return fail("an image of an icon is 1 to 256 pixels and has data");
        }
        // A byte holds at most 255, so 256 pixels is stored as 0, as is a colour count of 256 or
        // more.
        out.push_back(static_cast<std::uint8_t>(image.width == 256 ? 0 : image.width));
        out.push_back(static_cast<std::uint8_t>(image.height == 256 ? 0 : image.height));
        out.push_back(static_cast<std::uint8_t>(image.colourCount < 256 ? image.colourCount : 0));
        out.push_back(0);
        Put16(out, 1); // planes
        Put16(out, static_cast<std::uint32_t>(image.bitCount));
        Put32(out, static_cast<std::uint32_t>(image.png.size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(image.png.size());
    }
    for (const IconImage& image : images) {
        out.insert(out.end(), image.png.begin(), image.png.end());
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    file.close();
    // Checked after close, so a failed open, write or flush all report the same error.
    if (!file) {
        return fail("cannot write " + path);
    }
    return true;
}

std::optional<std::vector<IconImage>> ReadIconFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), {});
    if (data.size() < kDirSize || Get16(data.data()) != 0 || Get16(data.data() + 2) != kIconType) {
        return std::nullopt;
    }
    const std::size_t count = Get16(data.data() + 4);
    // The whole directory must be present before any entry is read.
    if (count == 0 || data.size() < kDirSize + kEntrySize * count) {
        return std::nullopt;
    }
    std::vector<IconImage> images;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = data.data() + kDirSize + kEntrySize * i;
        const std::uint64_t size = Get32(e + 8);
        const std::uint64_t offset = Get32(e + 12);
        // size and offset are widened to 64 bits so their sum cannot wrap; image data lying past
        // the end of the file rejects the whole file.
        if (size == 0 || offset + size > data.size()) {
            return std::nullopt;
        }
        IconImage image;
        image.width = e[0] == 0 ? 256 : e[0];
        image.height = e[1] == 0 ? 256 : e[1];
        image.colourCount = e[2];
        image.bitCount = static_cast<int>(Get16(e + 6));
        image.png.assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
                         data.begin() + static_cast<std::ptrdiff_t>(offset + size));
        images.push_back(std::move(image));
    }
    return images;
}

std::string IconResourceFolder(const std::string& library) {
    std::string base = library;
    const std::size_t slash = base.rfind('/');
    const std::size_t dot = base.rfind('.');
    // A dot only counts as an extension when it follows the last slash: /lib/foo.so gives
    // /lib/foo, while /a.b/foo keeps its name.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        base.resize(dot);
    }
    const std::string beside = base + ".icons";
    // A bare name gets the folder beside it unchecked; otherwise the folder beside the library
    // wins, then the installed one, and beside is the fallback when neither exists.
    if (slash == std::string::npos || IsFolder(beside)) {
        return beside;
    }
    // An installation keeps the resources with the modules' data.
    const std::string installed =
        paths::ModuleDataDirOf(library.substr(0, slash)) + base.substr(slash) + ".icons";
    return IsFolder(installed) ? installed : beside;
}

std::optional<std::string> IconFileOf(const std::string& library, int index) {
    if (index < 0) {
        return std::nullopt;
    }
    const std::string folder = IconResourceFolder(library);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        return std::nullopt;
    }
    std::vector<std::pair<long, std::string>> icons;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (const long number = ResourceNumber(name); number >= 0) {
            icons.emplace_back(number, name);
        }
    }
    // index counts files in order of resource number, not the number itself: with 7.ico, 50.ico
    // and 201.ico, index 1 is 50.ico.
    std::sort(icons.begin(), icons.end());
    if (static_cast<std::size_t>(index) >= icons.size()) {
        return std::nullopt;
    }
    return folder + "/" + icons[static_cast<std::size_t>(index)].second;
}

std::string EmblemNameOf(const std::string& iconFile) {
    constexpr std::string_view kFolderExt = ".icons";
    const std::size_t slash = iconFile.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return {};
    const long number = ResourceNumber(iconFile.substr(slash + 1));
    // rfind gives npos when no slash precedes, and adding 1 wraps it to 0.
    const std::size_t folderStart = iconFile.rfind('/', slash - 1) + 1; // 0 when none
    const std::string folder = iconFile.substr(folderStart, slash - folderStart);
    if (number < 0 || folder.size() <= kFolderExt.size() ||
        folder.compare(folder.size() - kFolderExt.size(), kFolderExt.size(), kFolderExt) != 0)
        return {};
    // /x/foo.icons/201.ico gives foo-201; a path not of that shape gives an empty string.
    return folder.substr(0, folder.size() - kFolderExt.size()) + "-" + std::to_string(number);
}

} // namespace kestrune::shell
