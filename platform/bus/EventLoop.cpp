/*
 * Runs a connection's event loop on its own thread and stops it; a bus error that ends the loop
 * calls onClosed.
 */
#include "platform/bus/EventLoop.h"

#include <sdbus-c++/sdbus-c++.h>

namespace kestrune::bus {

std::thread RunEventLoop(sdbus::IConnection& connection, std::function<void()> onClosed) {
    return std::thread([&connection, onClosed = std::move(onClosed)] {
        try {
            connection.enterEventLoop();
        } catch (const sdbus::Error&) {
            // The bus closed the connection.
            if (onClosed)
                onClosed();
        }
    });
}

void StopEventLoop(sdbus::IConnection& connection, std::thread& loop) {
    try {
        connection.leaveEventLoop();
    } catch (const sdbus::Error&) {
    }
    if (loop.joinable()) {
        // Called from the loop thread itself, joining would wait on its own thread, so that thread
        // is detached instead.
        if (loop.get_id() == std::this_thread::get_id())
            loop.detach();
        else
            loop.join();
    }
}

} // namespace kestrune::bus
