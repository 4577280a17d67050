/*
 * Runs one kestrune-phone command. RunPhoneCommand picks a handler from the first word, and the
 * handler writes its report to out and its complaints to err. Each path ends in an exit code: 0
 * done, 1 not possible (missing phone, unwritable file), 2 bad command line. Phones are created,
 * attached and read through the phone store functions. Fault rules are checked with ParseFaultLine
 * before they are appended to a phone's rules file or the global one.
 */
#include "platform/conapi/cli/PhoneCommand.h"

#include "platform/conapi/sim/FaultRules.h"
#include "platform/conapi/sim/PhoneStore.h"
#include "platform/conapi/sim/SimHost.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::conasim {

namespace {

// Printed after the complaint on every command-line error, and together with kHelpDetails for
// help.
constexpr const char* kUsage =
    "usage: kestrune-phone create SERIAL --name NAME [--model MODEL] [--drive NAME LABEL SIZE]...\n"
    "       kestrune-phone attach SERIAL\n"
    "       kestrune-phone detach SERIAL\n"
    "       kestrune-phone list\n"
    "       kestrune-phone fault SERIAL|--global RULE...\n"
    "       kestrune-phone clear-faults SERIAL|--global\n";

// The defaults described here must agree with those ParseFaultLine sets: ECONA_FAILED, 60 seconds
// with a limit of 600, and ECONA_UNKNOWN_ERROR_DEVICE. A change to one needs the other.
constexpr const char* kHelpDetails =
    "\n"
    "Simulated phones for Kestrune: each phone is a folder below\n"
    "$KESTRUNE_ROOT/data/phones (else $XDG_DATA_HOME/kestrune/phones) with one\n"
    "folder per memory drive; an attached phone is seen by kestrune.\n"
    "\n"
    "  create    makes a phone; each --drive gives a memory drive (NAME a letter\n"
    "            and \":\", LABEL its name, SIZE like 32M or 2G); without one a\n"
    "            64M \"Phone memory\" C: is made\n"
    "  attach    connects the phone (kestrune sees it arrive); detach removes it\n"
    "  list      the phones with their state and drives\n"
    "  fault     adds fault rules for a phone, or with --global for every phone\n"
    "            and the device-manager calls; one rule per argument\n"
    "  clear-faults  removes the rules\n"
    "\n"
    "Fault rules (\"#\" starts a comment in the rules file):\n"
    "  fail FUNCTION [path=GLOB] [nth=N] [times=N] [code=0xHEX]\n"
    "      calls of FUNCTION (a connectivity call such as CONAWriteFile) whose\n"
    "      phone path matches GLOB (no case, \"*\" and \"?\") fail with code\n"
    "      (default ECONA_FAILED); counted from 1, nth alone fails only the Nth\n"
    "      call, times alone the first N, both the N calls from the nth on,\n"
    "      neither every call\n"
    "  stall FUNCTION [path=GLOB] [nth=N] [times=N] [seconds=S]\n"
    "      the calls so picked wait S seconds (default 60, at most 600), then\n"
    "      run as usual\n"
    "  memory-full-at K [partial]   a write to the phone stops at byte K with\n"
    "                               ECONA_MEMORY_FULL; partial keeps the K bytes\n"
    "  disconnect-at K [partial]    a transfer stops at byte K, the phone is\n"
    "                               detached, ECONA_CONNECTION_LOST\n"
    "  ignore-cancel                a cancel is accepted but has no effect\n"
    "  throttle BYTES_PER_SECOND    transfers run no faster than this\n"
    "  no-progress                  copies send no progress notifications\n"
    "  list-error-after K [code=0xHEX]  a listing fails after K entries\n"
    "                               (default ECONA_UNKNOWN_ERROR_DEVICE)\n"
    "  added-status N               the phone's arrival reports status N, not 1\n"
    "\n"
    "Exit 0 when done, 1 when it could not be done, 2 for a wrong command line.\n";

// A wrong command line: what was wrong, then the usage.
int Usage(std::ostream& err, const std::string& what) {
    // Returns 2 so that callers can end with return Usage(...).
    err << "kestrune-phone: " << what << "\n" << kUsage;
    return 2;
}

bool PhoneExists(const std::string& serial) {
    // The && stops an invalid serial before it is built into a path. A phone counts as existing
    // only when its device file is there, not merely its folder.
    struct stat st;
    return IsValidSerial(serial) && stat((PhoneDir(serial) + "/" + kDeviceIni).c_str(), &st) == 0;
}

// a[0] is "create" and a[1] the serial; options are read from index 2 on.
int Create(const std::vector<std::string>& a, std::ostream& out, std::ostream& err) {
    if (a.size() < 2)
        return Usage(err, "create: no SERIAL given");
    DeviceConfig c;
    c.serial = a[1];
    c.model = "Simulated phone";
    // These flags let a repeated --name or --model fall through the first branches to the "given
    // twice" branch further down.
    bool named = false, modelled = false;
    for (std::size_t i = 2; i < a.size(); ++i) {
        // A name or model given twice is a mistake, not a choice of the last.
        if (a[i] == "--name" && i + 1 < a.size() && !named) {
            c.friendlyName = a[++i];
            named = true;
        } else if (a[i] == "--model" && i + 1 < a.size() && !modelled) {
            c.model = a[++i];
            modelled = true;
        } else if (a[i] == "--drive" && i + 3 < a.size()) {
            DriveConfig d;
            d.name = a[i + 1];
            d.label = a[i + 2];
            // The size is checked before the drive name, so a command with both wrong reports the
            // size.
            if (!ParseSize(a[i + 3], &d.capacity)) {
                err << "kestrune-phone: \"" << a[i + 3] << "\" is not a size\n";
                return 2;
            }
            if (!IsValidDriveName(d.name)) {
                err << "kestrune-phone: drive name \"" << d.name
                    << "\" must be a letter and \":\"\n";
                return 2;
            }
            // The folder is the upper-cased letter, so "d:" and "D:" both give "D". The duplicate
            // test below therefore catches them as the same drive.
            d.folder = std::string(
                1, static_cast<char>(std::toupper(static_cast<unsigned char>(d.name[0]))));
            for (const auto& other : c.drives)
                if (other.folder == d.folder) {
                    err << "kestrune-phone: drive " << d.name << " given twice\n";
                    return 2;
                }
            c.drives.push_back(d);
            i += 3;
        } else if ((a[i] == "--name" && named) || (a[i] == "--model" && modelled)) {
            return Usage(err, "create: " + a[i] + " given twice");
        } else if (a[i] == "--name" || a[i] == "--model") {
            return Usage(err, "create: " + a[i] + " needs a value");
        } else if (a[i] == "--drive") {
            return Usage(err, "create: --drive needs NAME LABEL SIZE");
        } else {
            return Usage(err, "create: unexpected '" + a[i] + "'");
        }
    }
    // Checked after the loop so that every option error is reported before a missing name.
    if (!named)
        return Usage(err, "create: --name NAME is missing");
    // The default drive is 64 << 20 = 67,108,864 bytes, the 64M the help text promises.
    if (c.drives.empty())
        c.drives.push_back(DriveConfig{"C:", "Phone memory", 64ull << 20, "C"});
    // The serial is checked only after the options, so option errors come first. An invalid serial
    // is a command-line error (2), while an existing phone below is exit 1.
    if (!IsValidSerial(c.serial)) {
        err << "kestrune-phone: \"" << c.serial
            << "\" is not a serial (1 to 64 of A-Z a-z 0-9 . _ -, not first \".\")\n";
        return 2;
    }
    if (PhoneExists(c.serial)) {
        err << "kestrune-phone: phone " << c.serial << " exists already\n";
        return 1;
    }
    std::string error;
    if (!WriteDevice(c, &error)) {
        err << "kestrune-phone: " << error << "\n";
        return 1;
    }
    out << "created " << c.serial << "\n";
    return 0;
}

// Serves both attach and detach; a[0] is the command word used in the messages. RunPhoneCommand
// guarantees at least one argument.
int Attach(const std::vector<std::string>& a, bool attach, std::ostream& out, std::ostream& err) {
    if (a.size() != 2)
        return Usage(err, a[0] + (a.size() < 2 ? ": no SERIAL given" : ": one SERIAL only"));
    if (!PhoneExists(a[1])) {
        err << "kestrune-phone: no phone " << a[1] << "\n";
        return 1;
    }
    if (!SetAttached(a[1], attach)) {
        // Reports whatever errno holds once SetAttached has failed.
        err << "kestrune-phone: " << a[1] << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    out << (attach ? "attached " : "detached ") << a[1] << "\n";
    return 0;
}

// A phone whose device file cannot be read is reported on err and skipped. The exit code stays 0.
int List(std::ostream& out, std::ostream& err) {
    for (const auto& serial : ListSerials()) {
        std::string error;
        const auto c = ReadDevice(serial, &error);
        if (!c) {
            err << "kestrune-phone: " << serial << ": " << error << "\n";
            continue;
        }
        out << serial << "  " << (IsAttached(serial) ? "attached" : "detached") << "  \""
            << c->friendlyName << "\"  " << c->model << "\n";
        for (const auto& d : c->drives) {
            out << "    " << d.name << "  \"" << d.label << "\"  used "
                << UsedBytes(DriveHostPath(*c, d)) << " of ";
            // A capacity of 0 is printed as unlimited.
            if (d.capacity)
                out << d.capacity << " bytes\n";
            else
                out << "unlimited\n";
        }
    }
    return 0;
}

// "--global" selects the shared rules file with no existence check. Otherwise the phone must
// exist; when it does not, *ok is false and the caller returns 1.
std::string FaultsPathFor(const std::string& who, std::ostream& err, bool* ok) {
    *ok = true;
    if (who == "--global")
        return GlobalFaultsPath();
    if (!PhoneExists(who)) {
        err << "kestrune-phone: no phone " << who << "\n";
        *ok = false;
        return {};
    }
    return PhoneFaultsPath(who);
}

int Fault(const std::vector<std::string>& a, std::ostream& out, std::ostream& err) {
    if (a.size() < 3)
        return Usage(err, a.size() < 2 ? "fault: no SERIAL (or --global) given"
                                       : "fault: no RULE given");
    bool ok = false;
    const std::string path = FaultsPathFor(a[1], err, &ok);
    if (!ok)
        return 1;
    // Every rule is parsed into a throwaway set before anything is written, so one bad argument
    // leaves the file unchanged. A line break is refused because it would store one argument as
    // several lines. Only that case leaves error empty.
    FaultSet check;
    for (std::size_t i = 2; i < a.size(); ++i) {
        std::string error;
        if (a[i].find_first_of("\r\n") != std::string::npos ||
            !ParseFaultLine(a[i], &check, &error)) {
            err << "kestrune-phone: \"" << a[i]
                << "\": " << (error.empty() ? "one rule per argument" : error) << "\n";
            return 2;
        }
    }
    // Appends, so new rules add to those already in the file. An open failure leaves the stream
    // failed, which the flush test below reports.
    std::ofstream f(path, std::ios::app);
    for (std::size_t i = 2; i < a.size(); ++i)
        f << a[i] << "\n";
    if (!f.flush()) {
        err << "kestrune-phone: cannot write " << path << "\n";
        return 1;
    }
    out << "added " << (a.size() - 2) << " rule(s) for " << a[1] << "\n";
    return 0;
}

int ClearFaults(const std::vector<std::string>& a, std::ostream& out, std::ostream& err) {
    if (a.size() != 2)
        return Usage(err, a.size() < 2 ? "clear-faults: no SERIAL (or --global) given"
                                       : "clear-faults: one SERIAL only");
    bool ok = false;
    const std::string path = FaultsPathFor(a[1], err, &ok);
    if (!ok)
        return 1;
    // A file that is already missing (ENOENT) counts as cleared.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        err << "kestrune-phone: cannot remove " << path << "\n";
        return 1;
    }
    out << "cleared faults of " << a[1] << "\n";
    return 0;
}

} // namespace

// Takes an optional K, M or G suffix in either case. The remaining text must be 1 to 15 decimal
// digits, so "1T", "K" and "-5" fail. "0" is accepted as 0.
bool ParseSize(const std::string& text, std::uint64_t* bytes) {
    if (text.empty())
        return false;
    std::uint64_t mult = 1;
    std::string digits = text;
    switch (text.back()) {
    case 'K':
    case 'k':
        mult = 1ull << 10;
        digits.pop_back();
        break;
    case 'M':
    case 'm':
        mult = 1ull << 20;
        digits.pop_back();
        break;
    case 'G':
    case 'g':
        mult = 1ull << 30;
        digits.pop_back();
        break;
    default:
        break;
    }
    // Fifteen digits keep n at or below 999,999,999,999,999, so the decimal loop cannot wrap
    // before the limit test.
    if (digits.empty() || digits.size() > 15)
        return false;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The phone's file keeps the capacity as at most 19 digits; a size
    // beyond that (or one that would wrap around) is refused here rather
    // than stored as a phone that cannot be read back.
    constexpr std::uint64_t kMaxBytes = 9'999'999'999'999'999'999ull;
    // Dividing instead of multiplying avoids overflow in the test itself. With "G" the bound is
    // about 9.3 billion, so "2G" passes and gives 2 × 2^30 = 2,147,483,648.
    if (n > kMaxBytes / mult)
        return false;
    *bytes = n * mult;
    return true;
}

// Order matters: help and list are accepted only when alone. Otherwise they fall to the later
// branches, which name the mistake. create, attach, fault and clear-faults check their own
// argument counts.
int RunPhoneCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty())
        return Usage(err, "no command given");
    const std::string& cmd = args[0];
    if ((cmd == "--help" || cmd == "-h" || cmd == "help") && args.size() == 1) {
        out << kUsage << kHelpDetails;
        return 0;
    }
    if (cmd == "create")
        return Create(args, out, err);
    if (cmd == "attach" || cmd == "detach")
        return Attach(args, cmd == "attach", out, err);
    if (cmd == "list" && args.size() == 1)
        return List(out, err);
    if (cmd == "fault")
        return Fault(args, out, err);
    if (cmd == "clear-faults")
        return ClearFaults(args, out, err);
    if (cmd == "list")
        return Usage(err, "list takes no arguments");
    if ((cmd == "--help" || cmd == "-h" || cmd == "help"))
        return Usage(err, cmd + " goes alone");
    // A first word starting with "-" is reported as an unknown option, any other as an unknown
    // command.
    return Usage(err, (!cmd.empty() && cmd[0] == '-' ? "unknown option '" : "unknown command '") +
                          cmd + "'");
}

} // namespace kestrune::conasim
