#include "platform/bus/SignalSender.h"

#include "platform/bus/EventLoop.h"

namespace kestrune::bus {

SignalSender::SignalSender(std::string objectPath, std::string interfaceName,
                           std::vector<Signal> signals)
    : interfaceName_(std::move(interfaceName)) {
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto object = sdbus::createObject(*connection, std::move(objectPath));
        for (const Signal& s : signals)
            object->registerSignal(interfaceName_, s.name, s.signature);
        object->finishRegistration();
        connection_ = std::move(connection);
        object_ = std::move(object);
        // The loop writes out what a send could not write at once. A bus
        // that goes away ends it quietly; sends then fail.
        loop_ = RunEventLoop(*connection_);
    } catch (const sdbus::Error&) {
        object_.reset();
        connection_.reset();
    }
}

SignalSender::~SignalSender() {
    std::lock_guard<std::mutex> lock(mutex_);
    object_.reset();
    if (connection_)
        StopEventLoop(*connection_, loop_);
    connection_.reset();
}

} // namespace kestrune::bus
