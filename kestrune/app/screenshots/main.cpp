// kestrune-screenshots: pictures of kestrune's windows for the
// documentation, drawn off screen with sample contents.
//
//   kestrune-screenshots FOLDER
//
// Writes tray-menu.png, options.png, add-drive.png, log.png, about.png,
// shutdown.png, image-creation.png, progress.png and error-box.png into
// FOLDER; exit code 1 when a window cannot be drawn. Run it with
// KESTRUNE_ROOT naming a folder of its own: it writes sample settings there.
#include "kestrune/app/screenshots/AppWindowPictures.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]).rfind("-", 0) == 0) {
        std::fputs("Usage: kestrune-screenshots FOLDER\n"
                   "Draws kestrune's windows off screen into FOLDER/*.png.\n",
                   argc == 2 && std::string(argv[1]) == "--help" ? stdout : stderr);
        return argc == 2 && std::string(argv[1]) == "--help" ? 0 : 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return kestrune::screenshots::DrawAppWindows(argv[1]) ? 0 : 1;
}
