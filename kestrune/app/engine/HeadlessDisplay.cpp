/*
 * Writes connection events to a stream as lines prefixed with the program name. A single mutex
 * guards both the busy flag and the writes, so lines written at the same time never interleave.
 */
#include "kestrune/app/engine/HeadlessDisplay.h"

#include "common/logtext/LogText.h"
#include "platform/paths/ProgramPath.h"

namespace kestrune::engine {

HeadlessDisplay::HeadlessDisplay(std::FILE* out, std::string program)
    : out_(out), program_(std::move(program)) {
    if (program_.empty()) {
        const std::string file = paths::ProgramFile();
        // Keeps the text after the last slash; with no slash, find_last_of yields npos, and npos +
        // 1 wraps to 0, so the whole path is kept.
        program_ = file.substr(file.find_last_of('/') + 1);
    }
    if (program_.empty())
        program_ = "kestrune";
}

BOOL HeadlessDisplay::IsBusy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_ ? TRUE : FALSE;
}

void HeadlessDisplay::SetBusy(BOOL busy) {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = busy != FALSE;
}

void HeadlessDisplay::Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (out_ == nullptr)
        return;
    // Phone names come from outside: their control characters never reach
    // the terminal raw.
    std::fprintf(out_, "%s: %s\n", program_.c_str(), EscapeControlChars(text).c_str());
    std::fflush(out_);
}

} // namespace kestrune::engine
