#pragma once
// Where the crash helper shows its message: a window once a UI layer
// provides one, standard error until then and wherever no display exists.
#include <memory>
#include <ostream>
#include <string>

namespace kestrune::crashdump {

class ICrashBoxSink {
public:
    virtual ~ICrashBoxSink() = default;
    // Shows the message and returns when the user has seen it (a window:
    // when it is closed).
    virtual void Show(const std::string& caption, const std::string& text, unsigned flags) = 0;
};

// Writes the caption and the text as plain lines.
class StreamCrashBoxSink : public ICrashBoxSink {
public:
    explicit StreamCrashBoxSink(std::ostream& out) : out_(out) {}
    void Show(const std::string& caption, const std::string& text, unsigned flags) override;

private:
    std::ostream& out_;
};

// Runs the helper's command line: [--flags N] CAPTION TEXT. Returns the
// program's exit code (2 for a bad command line, with a usage line on err).
int RunCrashBox(int argc, const char* const* argv, ICrashBoxSink& sink, std::ostream& err);

} // namespace kestrune::crashdump
