#pragma once
// The error box of a failed connectivity call. The box is handed to the
// error-box sink, which shows it without holding up the caller (the tray
// application posts it to its GUI thread), so a failure reported from a
// notification or a copying thread never blocks that thread.
#include "ConaResultCode.h"

#include <string>

namespace kestrune {

// MB_TOPMOST | MB_ICONERROR.
constexpr unsigned kConaErrorBoxStyle = 0x40010;
// Caption of the system's message boxes.
constexpr const char* kConaErrorBoxCaption = "Kestrune";

class IConaErrorBoxSink {
public:
    virtual ~IConaErrorBoxSink() = default;
    // Shows the box; must return without waiting for the user.
    virtual void ShowErrorBox(const std::string& caption, const std::string& text,
                              unsigned style) = 0;
};

// Sets the process-wide sink (null: boxes are written to standard error).
// The sink must outlive every ShowConaError call that may reach it.
void SetConaErrorBoxSink(IConaErrorBoxSink* sink);

// "text\n\nError: 0x<code in lower-case hex>\n<the code's text>".
std::string FormatConaError(const std::string& text, ConaResultCode code);

// Hands the formatted box to the sink; returns IDOK (1) at once.
int ShowConaError(const std::string& text, ConaResultCode code);

} // namespace kestrune
