/*
 * Wraps another tray icon and forwards every call to it; Add, SetIconAndTip and SetTip first pass
 * their tip to Tip, and ShowBalloon first writes "title: text". Tip prints only when the tip
 * differs from the last one. Line writes "program: text" under the mutex and writes nothing when
 * there is no stream.
 */
#include "kestrune/app/program/ConsoleTrayIcon.h"

namespace kestrune::program {

namespace {

// A tip's line breaks become blanks: one line per change.
std::string OneLine(std::string text) {
    std::string line;
    for (char c : text) {
        if (c == '\r')
            continue;
        line += c == '\n' ? ' ' : c;
    }
    return line;
}

} // namespace

bool ConsoleTrayIcon::Add(int iconId, const std::string& tip) {
    Tip(tip);
    return inner_->Add(iconId, tip);
}

bool ConsoleTrayIcon::SetIconAndTip(int iconId, const std::string& tip) {
    Tip(tip);
    return inner_->SetIconAndTip(iconId, tip);
}

bool ConsoleTrayIcon::SetTip(const std::string& tip) {
    Tip(tip);
    return inner_->SetTip(tip);
}

bool ConsoleTrayIcon::ShowBalloon(const std::string& text, const std::string& title,
                                  DWORD infoFlags, DWORD timeoutMs) {
    Line(OneLine(title + ": " + text));
    return inner_->ShowBalloon(text, title, infoFlags, timeoutMs);
}

// The comparison is done under the lock, but printing happens after releasing it, because Line
// takes the same non-recursive mutex.
void ConsoleTrayIcon::Tip(const std::string& tip) {
    {
        std::lock_guard lock(mutex_);
        if (tip == lastTip_)
            return;
        lastTip_ = tip;
    }
    Line(OneLine(tip));
}

void ConsoleTrayIcon::Line(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (out_ == nullptr)
        return;
    std::fprintf(out_, "%s: %s\n", program_.c_str(), text.c_str());
    std::fflush(out_);
}

} // namespace kestrune::program
