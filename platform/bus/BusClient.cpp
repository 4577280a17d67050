/*
 * Opens a client's reference to a class object on the session bus and carries its method calls.
 * Create checks whether the name has an owner, has the bus start the server through
 * StartServiceByName when it has none and activation is allowed, builds the client (a proxy plus a
 * thread running the connection's event loop), then sends Attach. Every Call passes through
 * Exchange, which sends without blocking and waits on a condition variable for the reply that the
 * loop thread hands over. The destructor sends Detach only after a successful Attach, then stops
 * the loop thread before it drops the proxy.
 */
#include "platform/bus/BusClient.h"

#include "platform/bus/EventLoop.h"

#include <condition_variable>
#include <mutex>

namespace kestrune::bus {

namespace {

// A new proxy to the bus driver object is built for each query and is not kept.
std::unique_ptr<sdbus::IProxy> BusDriver(sdbus::IConnection& connection) {
    return sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
}

} // namespace

HRESULT StartServiceByName(sdbus::IConnection& connection, const std::string& busName,
                           std::chrono::milliseconds timeout) {
    try {
        auto driver = BusDriver(connection);
        std::uint32_t result = 0;
        // The reply's uint32 is stored in result but never inspected: any answer that is not an
        // error counts as S_OK.
        driver->callMethod("StartServiceByName")
            .onInterface("org.freedesktop.DBus")
            .withTimeout(std::chrono::duration_cast<std::chrono::microseconds>(timeout))
            .withArguments(busName, std::uint32_t{0})
            .storeResultsTo(result);
        return S_OK;
    } catch (const sdbus::Error& e) {
        // Any bus error, including one raised when the timeout runs out, is mapped by name.
        return HResultFromBusError(e);
    }
}

// A failed query, such as a bus error or no answer within 10 s, reads as no owner, so Create then
// tries activation or reports the class as not registered.
bool NameHasOwner(sdbus::IConnection& connection, const std::string& busName) {
    try {
        auto driver = BusDriver(connection);
        bool owned = false;
        driver->callMethod("NameHasOwner")
            .onInterface("org.freedesktop.DBus")
            .withTimeout(std::chrono::seconds(10))
            .withArguments(busName)
            .storeResultsTo(owned);
        return owned;
    } catch (const sdbus::Error&) {
        return false;
    }
}

HRESULT BusClient::Create(const std::string& busName, const std::string& objectPath,
                          const std::string& interfaceName, std::unique_ptr<BusClient>* out,
                          ClientOptions options) {
    if (!out)
        return E_POINTER;
    // out is emptied first, so every failure path leaves it null.
    out->reset();
    std::unique_ptr<sdbus::IConnection> connection;
    try {
        // Each client opens and owns its own session bus connection.
        connection = sdbus::createSessionBusConnection();
    } catch (const sdbus::Error& e) {
        return HResultFromBusConnectError(e);
    }
    // The bus answers StartServiceByName only for names it has an
    // activation file for, even when the name is owned: a server started
    // by hand is looked for first.
    if (!NameHasOwner(*connection, busName)) {
        // With activation turned off, an unowned name is reported as not registered and nothing is
        // started.
        if (!options.activate)
            return REGDB_E_CLASSNOTREG;
        const HRESULT hr = StartServiceByName(*connection, busName, options.activationTimeout);
        if (FAILED(hr))
            return hr;
    }
    std::unique_ptr<BusClient> client;
    try {
        client.reset(
            new BusClient(std::move(connection), busName, objectPath, interfaceName, options));
    } catch (const sdbus::Error& e) {
        return HResultFromBusError(e);
    }
    // When Attach fails, client is destroyed on return with attached_ still false, so its
    // destructor sends no Detach, and Attach's HRESULT is returned.
    if (options.attach) {
        const HRESULT hr = client->CallSimple("Attach");
        if (FAILED(hr))
            return hr;
        client->attached_ = true;
    }
    *out = std::move(client);
    return S_OK;
}

BusClient::BusClient(std::unique_ptr<sdbus::IConnection> connection, std::string busName,
                     std::string objectPath, std::string interfaceName, ClientOptions options)
    : connection_(std::move(connection)), busName_(std::move(busName)),
      interfaceName_(std::move(interfaceName)), options_(options) {
    // The proxy exists before the loop thread starts reading messages for it.
    proxy_ = sdbus::createProxy(*connection_, busName_, std::move(objectPath));
    loop_ = RunEventLoop(*connection_);
}

BusClient::~BusClient() {
    // Detach goes out while the loop still runs, because Exchange needs that thread to read the
    // reply; its result is ignored and its bound is fixed at 5 s.
    if (attached_)
        Call("Detach", std::chrono::milliseconds(5000), std::tuple<>());
    // The loop is stopped before the proxy is dropped, so no reply handler runs against a proxy
    // that is gone.
    StopEventLoop(*connection_, loop_);
    proxy_.reset();
}

// A timeout of zero or less falls back to callTimeout: with the default, 25000 ms becomes
// 25,000,000 µs.
std::uint64_t BusClient::TimeoutUsec(std::chrono::milliseconds timeout) const {
    const auto t = timeout.count() > 0 ? timeout : options_.callTimeout;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(t).count());
}

HRESULT BusClient::Exchange(sdbus::MethodCall& call, std::chrono::milliseconds timeout,
                            sdbus::MethodReply& reply) {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
        HRESULT hr = S_OK;
        sdbus::MethodReply reply;
    };
    // Outcome is shared with the reply handler, so a handler that runs after Exchange has given up
    // still writes to live memory.
    auto outcome = std::make_shared<Outcome>();
    const std::uint64_t usec = TimeoutUsec(timeout);
    auto pending = proxy_->callMethod(
        call,
        [outcome](sdbus::MethodReply& answer, const sdbus::Error* error) {
            std::lock_guard lock(outcome->mutex);
            if (error)
                outcome->hr = HResultFromBusError(*error);
            else
                outcome->reply = answer;
            outcome->answered = true;
            outcome->done.notify_all();
        },
        usec);
    std::unique_lock lock(outcome->mutex);
    // The bus ends the call at its time-out; the margin only matters when
    // the connection's thread has stopped and nothing will answer.
    const auto bound = std::chrono::microseconds(usec) + std::chrono::seconds(1);
    // With the default timeout the wait is bounded at 26 s: 25 s for the call plus the 1 s margin.
    if (!outcome->done.wait_for(lock, bound, [&] { return outcome->answered; })) {
        // The lock is released before cancelling, so a reply handler running at that moment can
        // take it and finish.
        lock.unlock();
        pending.cancel();
        return RPC_E_TIMEOUT;
    }
    if (FAILED(outcome->hr))
        return outcome->hr;
    // The reply is copied out while the lock is still held.
    reply = outcome->reply;
    return S_OK;
}

} // namespace kestrune::bus
