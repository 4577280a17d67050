#pragma once
// Running work on the GUI thread. Windows belong to the Qt GUI thread; every
// other thread hands GUI work over with PostToGuiThread and never waits for
// it while holding a lock.
#include <functional>

namespace kestrune::ui {

// True on the thread that runs the application's event loop.
bool IsGuiThread();

// Queues fn to run on the GUI thread and returns at once, also when called
// on the GUI thread itself (fn then runs from the event loop, after the
// caller returned). Calls posted by one thread run in the order they were
// posted. False, and fn is dropped, when there is no application.
bool PostToGuiThread(std::function<void()> fn);

// Runs work on a helper thread while the GUI thread keeps serving its events
// in a local loop, and returns once work is done (an exception from work is
// thrown here). Long waits started from a command (the idle wait before
// going offline, a service restart) thus leave the windows responsive.
// Called on any other thread, or without an application, work simply runs
// on the caller's thread.
void RunWithLocalEventLoop(const std::function<void()>& work);

} // namespace kestrune::ui
