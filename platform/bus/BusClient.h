#pragma once
// A client's reference to a class object on the session bus: what creating
// a COM object of a local server is here. Create has the bus start the
// serving program when no process owns the name (bus activation), then
// attaches one counted reference; the destructor detaches it.
//
// Call sends one method and reads the HRESULT every method answers with,
// then the method's out values. Trouble on the way (no server, refused,
// timed out, disconnected) comes back as the matching HRESULT, and the
// out values are then left as they were.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/bus/BusError.h"
#include "platform/win/HResult.h"

namespace kestrune::bus {

struct ClientOptions {
    std::chrono::milliseconds activationTimeout{120000}; // starting the server
    std::chrono::milliseconds callTimeout{25000};        // a method without its own
    bool activate = true;                                // start the server when needed
    bool attach = true;                                  // hold a counted reference
};

class BusClient {
public:
    static HRESULT Create(const std::string& busName, const std::string& objectPath,
                          const std::string& interfaceName, std::unique_ptr<BusClient>* out,
                          ClientOptions options = {});
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    // Timeout 0 takes the client's callTimeout.
    template <typename... Outs, typename... Ins>
    HRESULT Call(const std::string& method, std::chrono::milliseconds timeout,
                 std::tuple<Outs&...> outs, const Ins&... ins) {
        try {
            auto call = proxy_->createMethodCall(interfaceName_, method);
            ((void)(call << ins), ...);
            sdbus::MethodReply reply;
            if (const HRESULT sent = Exchange(call, timeout, reply); FAILED(sent))
                return sent;
            std::uint32_t hr = 0;
            reply >> hr;
            std::tuple<Outs...> values;
            std::apply([&reply](auto&... v) { ((void)(reply >> v), ...); }, values);
            outs = values;
            return static_cast<HRESULT>(hr);
        } catch (const sdbus::Error& e) {
            return HResultFromBusError(e);
        }
    }

    template <typename... Ins> HRESULT CallSimple(const std::string& method, const Ins&... ins) {
        return Call(method, std::chrono::milliseconds(0), std::tuple<>(), ins...);
    }

    const std::string& BusName() const { return busName_; }

private:
    BusClient(std::unique_ptr<sdbus::IConnection> connection, std::string busName,
              std::string objectPath, std::string interfaceName, ClientOptions options);
    std::uint64_t TimeoutUsec(std::chrono::milliseconds timeout) const;
    // Sends call and waits, bounded, for its reply, which the connection's
    // own thread reads and hands over. A call is never made as a blocking
    // call on the caller's thread: one made before that thread had taken
    // the connection would hold it for the call's whole length and keep
    // the replies of every other call on this client from being read.
    HRESULT Exchange(sdbus::MethodCall& call, std::chrono::milliseconds timeout,
                     sdbus::MethodReply& reply);

    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> proxy_;
    std::thread loop_;
    const std::string busName_, interfaceName_;
    const ClientOptions options_;
    bool attached_ = false;
};

// Has the bus start the owner of busName when none runs (its activation
// file). S_OK when the name has an owner afterwards.
HRESULT StartServiceByName(sdbus::IConnection& connection, const std::string& busName,
                           std::chrono::milliseconds timeout);

// True when a process owns busName now (no activation).
bool NameHasOwner(sdbus::IConnection& connection, const std::string& busName);

} // namespace kestrune::bus
