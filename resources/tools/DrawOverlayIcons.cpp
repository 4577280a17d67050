// kestrune-overlay-icons FOLDER: draws kestrunefoldericon's overlay icons
// into FOLDER as the library's icon resources, one icon file per resource
// number ("201.ico"), each with an image of every size. Run by the build.
#include "platform/shell/IconFile.h"
#include "resources/OverlayIcons.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace kestrune;

int main(int argc, char** argv) {
    // A wrong argument count exits with 2 before anything is written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrune-overlay-icons FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::error_code ec;
    // The error_code overload keeps a failure from throwing; whether the folder exists is left to
    // the write below.
    std::filesystem::create_directories(folder, ec);
    for (int id : kOverlayIconIds) {
        // One icon file is made per id, gathering that id's image at every size in
        // kOverlayIconSizes.
        std::vector<shell::IconImage> images;
        for (int size : kOverlayIconSizes) {
            const QImage image = DrawOverlayIcon(id, size);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            // A null image or a failed PNG encoding stops the run with 1, and icon files already
            // written for earlier ids stay in place.
            if (image.isNull() || !image.save(&buffer, "PNG")) {
                std::fprintf(stderr, "kestrune-overlay-icons: cannot draw icon %d at %d\n", id,
                             size);
                return 1;
            }
            shell::IconImage entry;
            entry.width = entry.height = size;
            // 8 bits per pixel matches the Indexed8 palette image that DrawOverlayIcon returns.
            entry.bitCount = 8;
            entry.colourCount = static_cast<int>(image.colorCount());
            entry.png.assign(png.begin(), png.end());
            images.push_back(std::move(entry));
        }
        std::string error;
        // The file is named by its resource number, for example FOLDER/201.ico.
        if (!shell::WriteIconFile(folder + "/" + std::to_string(id) + ".ico", images, &error)) {
            std::fprintf(stderr, "kestrune-overlay-icons: %s\n", error.c_str());
            return 1;
        }
    }
    // 0 is returned only after every overlay id has been written.
    return 0;
}
