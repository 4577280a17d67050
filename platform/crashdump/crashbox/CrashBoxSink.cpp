/*
 * Runs the crash helper's command line and hands the message to a sink. RunCrashBox checks the
 * arguments, parses an optional flags value and calls the sink's Show exactly once on success; the
 * stream sink prints the caption and text as two lines.
 */
#include "platform/crashdump/crashbox/CrashBoxSink.h"

#include <cstdlib>
#include <string_view>

namespace kestrune::crashdump {

void StreamCrashBoxSink::Show(const std::string& caption, const std::string& text,
                              unsigned /*flags*/) {
    out_ << caption << '\n' << text << '\n';
    // Flushing here puts the lines out before the helper exits or the caller goes on.
    out_.flush();
}

int RunCrashBox(int argc, const char* const* argv, ICrashBoxSink& sink, std::ostream& err) {
    unsigned flags = 0;
    int i = 1;
    // --flags is only recognised as the very first argument.
    if (i < argc && std::string_view(argv[i]) == "--flags") {
        if (i + 1 >= argc) {
            err << "kestrune-crashbox: --flags needs a value\n";
            return 2;
        }
        char* end = nullptr;
        // Base 0 lets strtoul take hex with 0x, octal with a leading 0, or decimal: "0x1010" gives
        // 4112, while "x" or "12z" is rejected because the whole value must be consumed.
        const unsigned long v = std::strtoul(argv[i + 1], &end, 0);
        if (end == argv[i + 1] || *end != '\0') {
            err << "kestrune-crashbox: bad flags '" << argv[i + 1] << "'\n";
            return 2;
        }
        flags = static_cast<unsigned>(v);
        i += 2;
    }
    if (argc - i != 2) {
        err << "usage: kestrune-crashbox [--flags N] CAPTION TEXT\n";
        return 2;
    }
    sink.Show(argv[i], argv[i + 1], flags);
    return 0;
}

} // namespace kestrune::crashdump
