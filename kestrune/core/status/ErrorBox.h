#pragma once
// Error boxes that never hold up the thread that raises them: each is shown
// on a short thread of its own, so a box raised by the request thread or a
// bus worker does not stop the drive, and several boxes can be open at once.
// Boxes go to the installed sink (a window in the tray application, a
// recorder in tests); with none installed nothing is shown.
#include <memory>
#include <string>

#include "platform/win/WinTypes.h"

namespace kestrune {

class IErrorBoxSink {
public:
    virtual ~IErrorBoxSink() = default;

    // Shows one box with the caption, the text and the MB_* style bits. Runs
    // on the box's own thread; may return at once (a non-modal window) or
    // when the box is closed.
    virtual void ShowErrorBox(const std::string& caption, const std::string& text, DWORD style) = 0;
};

// Installs the sink for the process; null removes it.
void SetErrorBoxSink(std::shared_ptr<IErrorBoxSink> sink);
std::shared_ptr<IErrorBoxSink> GetErrorBoxSink();

// Shows string stringId of the string table in a topmost error box captioned
// with the product name, and returns at once. Nothing is shown when the box
// thread cannot be started.
void ShowErrorMessageAsync(unsigned stringId);

// The same for a ready text, cut to 1023 UTF-16 units. Each call keeps its
// own copy of the text.
void ShowErrorTextAsync(const char* text);

} // namespace kestrune
