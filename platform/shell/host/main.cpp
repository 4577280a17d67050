// kestrune-shell: the extension host. It stands where the file manager stands
// for the shell extensions: it finds them through the registry, loads their
// libraries and shows what they give for paths of the drive.
//
//   kestrune-shell [--no-launch] overlay [--picture FILE] PATH...
//   kestrune-shell [--no-launch] menu PATH... [--invoke ENTRY | --picture FILE]
//   kestrune-shell [--no-launch] props PATH... [--page N] [--set NAME=VALUE]...
//                  [--set-secret NAME]... [--print] [--apply] [--picture FILE]
//   kestrune-shell register [--machine] LIBRARY | unregister [--machine] LIBRARY
//   kestrune-shell --help
//
// Without --print, --set, --apply or --picture, "props" opens the property
// sheet window. --picture draws the menu, or the sheet at its page --page
// (after --set and --apply), into a PNG file instead, with no screen needed.
// --set-secret reads the value from a line of standard input, so that
// passwords never appear on a command line.
#include "platform/paths/LocalPath.h"
#include "platform/shell/host/HostServices.h"
#include "platform/shell/host/PropertySheetDialog.h"
#include "platform/shell/host/ShellHost.h"
#include "platform/ui/WindowPicture.h"

#include <QApplication>
#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace kestrune;
using namespace kestrune::shell;

namespace {

constexpr const char* kUsage =
    "usage: kestrune-shell [--no-launch] overlay [--picture FILE] PATH...\n"
    "       kestrune-shell [--no-launch] menu PATH... [--invoke ENTRY | --picture FILE]\n"
    "       kestrune-shell [--no-launch] props PATH... [--page N] "
    "[--set NAME=VALUE]... [--set-secret NAME]... [--print] [--apply] [--picture FILE]\n"
    "       kestrune-shell register|unregister [--machine] LIBRARY\n";

constexpr const char* kHelpDetails =
    "\n"
    "The host of Kestrune's shell extensions: it stands where a file manager\n"
    "stands, finds the extensions through the registry and shows what they give\n"
    "for paths of the drive (X:\\... or the folders users open).\n"
    "\n"
    "  overlay     the icon overlay each path gets; --picture FILE also draws\n"
    "              them into the PNG file FILE\n"
    "  menu        the context menu of the paths; --invoke runs one entry;\n"
    "              --picture FILE draws the menu into the PNG file FILE\n"
    "  props       the property pages of the paths: a window, or with --print,\n"
    "              --set, --set-secret (the value read from a line of standard\n"
    "              input) and --apply the same without one; --page N picks the\n"
    "              page later --set and --set-secret go to; --picture FILE draws\n"
    "              the sheet at that page into the PNG file FILE instead. An\n"
    "              item several groups have is named GROUP/NAME (Mail Feed/Seek\n"
    "              Time); a page that cannot save what was set ends with 1\n"
    "  register    registers an extension library for this user (unregister\n"
    "              removes it); with --machine, the library's part of the\n"
    "              machine's registration alone, which the installation writes\n"
    "  --no-launch the extensions do not start the drive service\n"
    "\n"
    "Exit 0 when done, 1 when it could not be done, 2 for a wrong command line.\n";

// A wrong command line: what was wrong, then the usage.
int Usage(const std::string& what) {
    std::cerr << "kestrune-shell: " << what << '\n' << kUsage;
    return 2;
}

// What is wrong with an option word: one the command takes but that lacks
// its value, or one it does not take.
std::string OptionProblem(const std::string& command, const std::string& option,
                          const std::vector<std::string>& takesValue) {
    if (std::find(takesValue.begin(), takesValue.end(), option) != takesValue.end())
        return command + ": " + option + " needs a value";
    return command + ": unknown option '" + option + "'";
}

// A word that names an option: paths never begin with "--", so one that the
// command does not take (or that lacks its value) is a wrong command line,
// not a path.
bool IsOption(const std::string& arg) {
    return arg.rfind("--", 0) == 0;
}

// The page number of --page: decimal digits only.
bool ParsePage(const std::string& text, int* page) {
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    *page = std::stoi(text);
    return true;
}

// A picture needs no screen: without one the windows are drawn off screen.
// An empty variable names nothing.
void OffscreenWithoutScreen() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Whether a window shown here can be seen, and so closed, by anyone.
bool SomeoneSeesTheScreen() {
    return QGuiApplication::platformName() != QStringLiteral("offscreen") &&
           QGuiApplication::platformName() != QStringLiteral("minimal");
}

struct PageSet {
    int page = 0;
    std::string name;
    std::string value;
};

int Props(ShellHost& host, HostServices& services, int argc, char** argv,
          const std::vector<std::string>& args) {
    std::vector<std::string> paths;
    std::vector<PageSet> sets;
    bool print = false, apply = false;
    std::string picture;
    int page = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--print") {
            print = true;
        } else if (a == "--apply") {
            apply = true;
        } else if (a == "--picture" && i + 1 < args.size() && !args[i + 1].empty()) {
            picture = args[++i];
        } else if ((a == "--page" || a == "--set" || a == "--set-secret") && i + 1 < args.size()) {
            const std::string& v = args[++i];
            if (a == "--page") {
                if (!ParsePage(v, &page))
                    return Usage("props: --page needs a page number, not '" + v + "'");
            } else if (a == "--set") {
                const auto eq = v.find('=');
                if (eq == std::string::npos)
                    return Usage("props: --set needs NAME=VALUE, not '" + v + "'");
                sets.push_back({page, v.substr(0, eq), v.substr(eq + 1)});
            } else {
                std::string secret;
                std::getline(std::cin, secret);
                sets.push_back({page, v, secret});
            }
        } else if (IsOption(a)) {
            return Usage(
                OptionProblem("props", a, {"--picture", "--page", "--set", "--set-secret"}));
        } else {
            paths.push_back(a);
        }
    }
    if (paths.empty())
        return Usage("props: no PATH given");
    const bool interactive = !print && !apply && sets.empty() && picture.empty();

    // The pages work without a screen; only the window needs one.
    OffscreenWithoutScreen();
    QApplication app(argc, argv);
    if (interactive && !SomeoneSeesTheScreen()) {
        std::cerr << "no display to show the property sheet on (--print shows its pages)\n";
        return 1;
    }
    services.SetGui(interactive);
    auto pages = host.CollectPages(paths, std::cerr);
    if (pages.empty()) {
        std::cerr << "no property pages for the selection\n";
        return 1;
    }
    const int count = static_cast<int>(pages.size());
    PropertySheetDialog dialog(std::move(pages));
    if (interactive) {
        dialog.show();
        const bool accepted = dialog.exec() == QDialog::Accepted;
        if (!dialog.AllSaved())
            std::cerr << "a page did not save what was set\n";
        return accepted && dialog.AllSaved() ? 0 : 1;
    }
    for (int i = 0; i < count; ++i)
        dialog.ShowPage(i);
    int rc = 0;
    for (const PageSet& s : sets) {
        if (s.page < 0 || s.page >= count || !dialog.Page(s.page).List()) {
            std::cerr << "no page " << s.page << '\n';
            return 1;
        }
        std::string error;
        if (!SetPageValue(*dialog.Page(s.page).List(), s.name, s.value, error)) {
            std::cerr << error << '\n';
            rc = 1;
        }
    }
    if (rc != 0)
        return rc;
    if (apply && !dialog.Apply()) {
        std::cerr << "a page did not save what was set\n";
        rc = 1;
    }
    if (print)
        for (int i = 0; i < count; ++i)
            PrintPage(dialog.Page(i), std::cout);
    if (!picture.empty()) {
        if (page < 0 || page >= count) {
            std::cerr << "no page " << page << '\n';
            return 1;
        }
        dialog.ShowPage(page);
        std::string error;
        if (!ui::SaveWindowPicture(dialog, picture, &error)) {
            std::cerr << error << '\n';
            return 1;
        }
    }
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    // The extensions work on the drive as the user sees it.
    paths::SetLocalPathView(paths::DriveView::User);

    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args.front() == "--help" || args.front() == "-h")) {
        std::cout << kUsage << kHelpDetails;
        return 0;
    }
    HostServices services(std::cout, std::cerr);
    if (!args.empty() && args.front() == "--no-launch") {
        services.SetLaunch(false);
        args.erase(args.begin());
    }
    if (args.empty())
        return Usage("no command given");
    const std::string command = args.front();
    args.erase(args.begin());
    ShellHost host(&services);

    if (command == "overlay") {
        std::string picture;
        if (args.size() >= 2 && args.front() == "--picture" && !args[1].empty()) {
            picture = args[1];
            args.erase(args.begin(), args.begin() + 2);
        }
        if (const auto option = std::find_if(args.begin(), args.end(), IsOption);
            option != args.end()) {
            if (*option == "--picture" && option + 1 != args.end() && !option[1].empty())
                return Usage("overlay: --picture FILE goes before the paths");
            return Usage(OptionProblem("overlay", *option, {"--picture"}));
        }
        if (args.empty())
            return Usage("overlay: no PATH given");
        std::unique_ptr<QApplication> app;
        if (!picture.empty()) {
            OffscreenWithoutScreen();
            app = std::make_unique<QApplication>(argc, argv);
        }
        return host.Overlay(args, std::cout, std::cerr, picture);
    }
    if (command == "menu") {
        std::string verb, picture;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--invoke" && i + 1 < args.size() && !args[i + 1].empty())
                verb = args[++i];
            else if (args[i] == "--picture" && i + 1 < args.size() && !args[i + 1].empty())
                picture = args[++i];
            else if (IsOption(args[i]))
                return Usage(OptionProblem("menu", args[i], {"--invoke", "--picture"}));
            else
                paths.push_back(args[i]);
        }
        if (paths.empty())
            return Usage("menu: no PATH given");
        if (!verb.empty() && !picture.empty())
            return Usage("menu: --invoke and --picture do not go together");
        std::unique_ptr<QApplication> app;
        if (!picture.empty()) {
            OffscreenWithoutScreen();
            app = std::make_unique<QApplication>(argc, argv);
        }
        return host.MenuCommand(paths, verb, std::cout, std::cerr, picture);
    }
    if (command == "props")
        return Props(host, services, argc, argv, args);
    if (command == "register" || command == "unregister") {
        const bool machine = !args.empty() && args.front() == "--machine";
        if (machine)
            args.erase(args.begin());
        if (args.size() == 1 && IsOption(args.front()))
            return Usage(OptionProblem(command, args.front(), {}));
        if (args.size() != 1)
            return Usage(command + (args.empty() ? ": no LIBRARY given" : ": one LIBRARY only"));
        return host.Register(args.front(), command == "unregister", machine, std::cout, std::cerr);
    }
    if (command == "--no-launch")
        return Usage("--no-launch goes before the command");
    return Usage(IsOption(command) ? "unknown option '" + command + "'"
                                   : "unknown command '" + command + "'");
}
