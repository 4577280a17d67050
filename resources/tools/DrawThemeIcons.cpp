// kestrune-theme-icons FOLDER: draws the icons the desktop takes from its
// icon theme into FOLDER, laid out as the "hicolor" theme: kestrune's
// application icon (hicolor/<size>/apps/kestrune.png, named by the desktop
// entry) and the overlays' emblems (hicolor/<size>/emblems/
// emblem-kestrunefoldericon-<resource>.png: a file manager adapter names an
// overlay's emblem after its library and the icon resource its overlay
// identifier gives). Run by the build.
#include "resources/AppIcons.h"
#include "resources/OverlayIcons.h"

#include <QImage>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace kestrune;

namespace {

constexpr int kAppIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

bool Save(const QImage& image, const std::string& folder, const std::string& name) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string path = folder + "/" + name;
    if (image.isNull() || !image.save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr, "kestrune-theme-icons: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

std::string SizeFolder(const std::string& theme, int size) {
    return theme + "/" + std::to_string(size) + "x" + std::to_string(size);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrune-theme-icons FOLDER\n");
        return 2;
    }
    const std::string theme = std::string(argv[1]) + "/hicolor";
    for (int size : kAppIconSizes)
        if (!Save(DrawAppIcon(icons::IDI_APPLICATION_ICON, size), SizeFolder(theme, size) + "/apps",
                  "kestrune.png"))
            return 1;
    for (int id : kOverlayIconIds)
        for (int size : kOverlayEmblemSizes)
            if (!Save(DrawOverlayEmblem(id, size), SizeFolder(theme, size) + "/emblems",
                      "emblem-kestrunefoldericon-" + std::to_string(id) + ".png"))
                return 1;
    return 0;
}
