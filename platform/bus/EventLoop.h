#pragma once
// The thread that reads a connection's messages. A bus that goes away ends
// the loop quietly (the calls then fail with their HRESULT) instead of
// ending the program.
#include <functional>
#include <thread>

namespace sdbus {
class IConnection;
}

namespace kestrune::bus {

// onClosed, when given, runs on the loop's thread once the bus has closed
// the connection (not when StopEventLoop ends the loop).
std::thread RunEventLoop(sdbus::IConnection& connection, std::function<void()> onClosed = {});
void StopEventLoop(sdbus::IConnection& connection, std::thread& loop);

} // namespace kestrune::bus
