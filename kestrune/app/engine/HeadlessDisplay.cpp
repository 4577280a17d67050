#include "kestrune/app/engine/HeadlessDisplay.h"

namespace kestrune::engine {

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
    std::fprintf(out_, "kestrune-engine: %s\n", text.c_str());
    std::fflush(out_);
}

} // namespace kestrune::engine
