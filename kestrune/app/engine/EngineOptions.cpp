/*
 * Turns kestrune-engine's arguments into EngineOptions, then completes them against the
 * drive-letter table. ParseEngineOptions checks only the shape of the command line and makes the
 * folders absolute. ResolveDrive, called later, reads the system's drive definitions to fill in
 * the folders for --drive or to pick a letter. Parsing sets defineLetter for the --backing/--mount
 * form, and ResolveDrive may clear it again.
 */
#include "kestrune/app/engine/EngineOptions.h"

#include "platform/paths/DosDevices.h"

#include <filesystem>

namespace kestrune::engine {

namespace {

// A bare letter such as "e" gets a colon before DriveLetterOf sees it; C is refused outright, as
// is anything DriveLetterOf does not recognise.
std::optional<char> LetterArg(const std::string& s) {
    std::string name = s;
    if (name.size() == 1)
        name += ':';
    const auto letter = paths::DriveLetterOf(name);
    if (!letter || *letter == 'C')
        return std::nullopt;
    return letter;
}

// weakly_canonical accepts paths that do not exist yet, and on error the input is kept as given.
// Trailing slashes are stripped, except from a lone "/", so that the two folders compare equal
// when they are the same.
std::string Absolute(const std::string& p) {
    std::error_code ec;
    auto abs = std::filesystem::weakly_canonical(p, ec);
    std::string out = ec ? p : abs.string();
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

} // namespace

const char* EngineUsage() {
    return "usage: kestrune-engine --drive X [PHONE]\n"
           "       kestrune-engine --backing DIR --mount DIR [--letter X] [PHONE]\n"
           "PHONE: [--serial SERIAL [--name NAME]] [--module PATH]\n";
}

std::optional<EngineOptions> ParseEngineOptions(const std::vector<std::string>& args,
                                                std::string* error) {
    EngineOptions o;
    bool drive = false;
    bool serial = false;
    bool named = false;
    // Every option takes a value, so an option at the end without one, or any unknown word,
    // reaches the final branch and fails.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if ((a == "--drive" || a == "--letter") && hasValue) {
            const auto letter = LetterArg(args[++i]);
            if (!letter) {
                *error = "not a drive letter: " + args[i];
                return std::nullopt;
            }
            if (o.letter) {
                *error = "give one drive letter, with --drive or --letter";
                return std::nullopt;
            }
            o.letter = *letter;
            // Records whether the letter came from --drive, which selects the table form; --letter
            // alone keeps the folder form.
            drive = drive || a == "--drive";
        } else if (a == "--backing" && hasValue) {
            o.backing = args[++i];
        } else if (a == "--mount" && hasValue) {
            o.mount = args[++i];
        } else if (a == "--serial" && hasValue) {
            o.serial = args[++i];
            serial = true;
        } else if (a == "--name" && hasValue) {
            o.name = args[++i];
            named = true;
        } else if (a == "--module" && hasValue) {
            o.module = args[++i];
        } else {
            *error = "unknown or incomplete argument: " + a;
            return std::nullopt;
        }
    }
    if (drive && (!o.backing.empty() || !o.mount.empty())) {
        *error = "--drive takes its folders from the drive-letter table";
        return std::nullopt;
    }
    if (serial && o.serial.empty()) {
        *error = "--serial needs the phone's serial number";
        return std::nullopt;
    }
    if (named && (!serial || o.name.empty())) {
        *error = "--name names the folder of the phone given with --serial";
        return std::nullopt;
    }
    if (!drive && (o.backing.empty() || o.mount.empty())) {
        *error = "give --drive, or both --backing and --mount";
        return std::nullopt;
    }
    // In the folder form the comparison runs after Absolute, so the same folder written two ways,
    // such as dir/ and ./dir, is caught.
    if (!drive) {
        o.backing = Absolute(o.backing);
        o.mount = Absolute(o.mount);
        if (o.backing == o.mount) {
            *error = "the backing folder and the mount point must differ";
            return std::nullopt;
        }
        o.defineLetter = true;
    }
    return o;
}

bool ResolveDrive(EngineOptions& o, std::string* error) {
    const std::string name = o.letter ? std::string{o.letter, ':'} : std::string();
    // The --drive form: both views of the letter must exist and differ, otherwise no filter sits
    // between them to serve.
    if (!o.defineLetter) {
        const auto engine = paths::DriveRoot(o.letter, paths::DriveView::Engine);
        const auto user = paths::DriveRoot(o.letter, paths::DriveView::User);
        if (!engine || !user) {
            *error = "drive " + name + " is not defined";
            return false;
        }
        if (*engine == *user) {
            *error = "drive " + name + " is a plain folder with no filter in front of it";
            return false;
        }
        o.backing = *engine;
        o.mount = *user;
        return true;
    }
    // A letter already mapped to this same backing folder is reused and, with defineLetter now
    // false, stays defined after the run; a letter mapped elsewhere is refused.
    if (o.letter) {
        const auto target = paths::QueryDosDevice(name);
        if (target && *target != o.backing) {
            *error = "drive " + name + " is already defined as " + *target;
            return false;
        }
        o.defineLetter = !target;
        return true;
    }
    // With no letter given, the first undefined one from K to Z is taken, and defineLetter stays
    // true.
    for (char c = 'K'; c <= 'Z'; ++c) {
        const std::string n{c, ':'};
        if (!paths::QueryDosDevice(n)) {
            o.letter = c;
            return true;
        }
    }
    *error = "no free drive letter";
    return false;
}

} // namespace kestrune::engine
