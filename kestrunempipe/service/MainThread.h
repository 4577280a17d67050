#pragma once
// The mail feed's main thread: it runs every call of the service object and
// the Sync Monitor, one at a time, as the single apartment of a local server
// would. Calls that arrive on other threads are handed to it and waited for.
#include <functional>

namespace kestrune::mpipe {

// Runs work on the thread of the Qt application object and returns when it
// has run. Runs it right here when called on that thread or when the
// process has no application object.
void RunOnMainThread(const std::function<void()>& work);

// Whether this process can show windows (its application object is a
// QApplication, made where a display is available).
bool CanShowWindows();

} // namespace kestrune::mpipe
