#pragma once
// Message boxes of the image creation. They are shown through the installed
// handler (the application's windows); without one, questions are answered
// Cancel, so that nothing is replaced unasked, and the text goes to stderr.
#include "platform/win/WinTypes.h"

#include <functional>
#include <string>

namespace kestrune {

// Shows a box and returns the answer (IDOK, IDCANCEL, IDYES, IDNO). Called
// on the thread that creates the image; must not return before the answer.
using MessageBoxHandler =
    std::function<int(const std::string& caption, const std::string& text, DWORD style)>;

void SetImageMessageBoxHandler(MessageBoxHandler handler);

int ShowImageMessageBox(const std::string& caption, const std::string& text, DWORD style);

// The system's text for a Win32 error code ("Access is denied." ...).
std::string SystemErrorText(DWORD code);

// A box with the system's text of code, captioned "Setup - Kestrune
// Vardemi", MB_ICONERROR.
void ShowSystemErrorMessage(DWORD code);

} // namespace kestrune
