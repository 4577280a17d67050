#pragma once
// Set on a thread while it holds the drive-state lock at a time the GUI
// thread may be waiting for that lock: such a thread must not wait for a
// dialog on the GUI thread (it would never come).
namespace kestrune {

extern thread_local bool t_mustNotWaitForGui;

// Set on the tray's refresh thread.
extern thread_local bool t_onRefreshThread;

} // namespace kestrune
