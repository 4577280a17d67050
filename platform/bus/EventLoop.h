#pragma once
// The thread that reads a connection's messages. A bus that goes away ends
// the loop quietly (the calls then fail with their HRESULT) instead of
// ending the program.
#include <thread>

namespace sdbus {
class IConnection;
}

namespace kestrune::bus {

std::thread RunEventLoop(sdbus::IConnection& connection);
void StopEventLoop(sdbus::IConnection& connection, std::thread& loop);

} // namespace kestrune::bus
