#pragma once
// "kestrune -CreateImage": the image creation of the command line with its
// windows, once the settings were reset and the application was made.
#include "platform/win/WinTypes.h"

namespace kestrune {

// Creates and formats the image of the Image setting, sized by ImageSize
// under HKEY_LOCAL_MACHINE, while the GUI thread serves the progress dialog
// and the boxes: the work runs on a helper thread, and each box waits for
// its answer (an error box stays until it is closed). On a display nobody
// sees (the "offscreen" platform of tests and scripts) no box is shown:
// texts go to the error output, and the question about an existing image
// is answered Cancel, so that nothing is replaced unasked. Either way the
// texts and, at the end, what came of it (the image's place) are said on
// the standard output and error. The result of CreateDiskImage: 0, 1 or
// 1223 (cancelled).
DWORD RunCreateImageCommand();

} // namespace kestrune
