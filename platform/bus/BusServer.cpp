/*
 * Serves one object on the session bus. RegisterSuspended connects and exports the methods given
 * to AddMethod plus Attach and Detach, subscribes to the driver's NameOwnerChanged signal and
 * starts the loop thread. Resume and Suspend take and give back the bus name, and Revoke tears
 * everything down; the destructor also runs it. The loop thread hands each incoming call to a
 * WorkerPool, where Dispatch checks the caller's uid and runs the handler. Per-sender Attach
 * counts in references_, guarded by mutex_, drive the module's lock count and onReleased; clients
 * that leave, or a bus that goes away, give their counts back through GiveBack.
 */
#include "platform/bus/BusServer.h"

#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include "platform/bus/BusError.h"
#include "platform/bus/EventLoop.h"
#include "platform/bus/ExeModule.h"
#include "platform/bus/PeerCredentials.h"

namespace kestrune::bus {

BusServer::BusServer(std::string busName, std::string objectPath, std::string interfaceName,
                     ServerOptions options)
    : busName_(std::move(busName)), objectPath_(std::move(objectPath)),
      interfaceName_(std::move(interfaceName)), options_(options) {}

BusServer::~BusServer() {
    Revoke();
}

void BusServer::AddMethod(std::string name, std::string inSignature, std::string outSignature,
                          Handler handler) {
    methods_.push_back(
        {std::move(name), std::move(inSignature), std::move(outSignature), std::move(handler)});
}

HRESULT BusServer::RegisterSuspended() {
    // A second registration without a Revoke in between is refused; Revoke empties connection_, so
    // registering again afterwards is allowed.
    if (connection_)
        return E_UNEXPECTED;
    try {
        connection_ = sdbus::createSessionBusConnection();
    } catch (const sdbus::Error& e) {
        return HResultFromBusConnectError(e);
    }
    try {
        // The pool must exist before any method is registered, since every method's callback posts
        // to it.
        pool_ = std::make_unique<WorkerPool>(options_.maxWorkers);
        object_ = sdbus::createObject(*connection_, objectPath_);
        auto add = [this](const std::string& name, const std::string& in, const std::string& out,
                          Handler handler) {
            object_->registerMethod(
                interfaceName_, name, in, out, [this, handler](sdbus::MethodCall call) {
                    // The call itself moves into the job, so this copy is what still answers the
                    // caller with Failed when Post refuses the job.
                    auto copy = call;
                    if (!pool_->Post([this, call = std::move(call), handler]() mutable {
                            Dispatch(std::move(call), handler);
                        })) {
                        copy.createErrorReply(sdbus::Error(kErrorFailed, "The server is stopping"))
                            .send();
                    }
                });
        };
        for (const auto& m : methods_)
            add(m.name, m.in, m.out, m.handler);
        // Attach and Detach pass through the same pool and caller check as the added methods, and
        // each answers S_OK as a uint32.
        add("Attach", "", "u", [this](sdbus::MethodCall& call, sdbus::MethodReply& reply) {
            OnAttach(call.getSender());
            reply << static_cast<std::uint32_t>(S_OK);
        });
        add("Detach", "", "u", [this](sdbus::MethodCall& call, sdbus::MethodReply& reply) {
            OnDetach(call.getSender());
            reply << static_cast<std::uint32_t>(S_OK);
        });
        object_->finishRegistration();

        busDriver_ =
            sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        busDriver_->registerSignalHandler("org.freedesktop.DBus", "NameOwnerChanged",
                                          [this](sdbus::Signal& signal) {
                                              std::string name, oldOwner, newOwner;
                                              // The signal carries the name, its old owner and its
                                              // new owner; only the name and the new owner are
                                              // used.
                                              signal >> name >> oldOwner >> newOwner;
                                              OnNameOwnerChanged(name, newOwner);
                                          });
        busDriver_->finishRegistration();
        // The loop thread starts only after every registration has succeeded; if the bus closes
        // the connection, OnBusGone runs on that thread.
        loop_ = RunEventLoop(*connection_, [this] { OnBusGone(); });
    } catch (const sdbus::Error& e) {
        // On failure every member is reset, leaving connection_ empty so that a later
        // RegisterSuspended can try again.
        busDriver_.reset();
        object_.reset();
        connection_.reset();
        pool_.reset();
        return HResultFromBusError(e);
    }
    return S_OK;
}

HRESULT BusServer::Resume() {
    if (!connection_)
        return E_UNEXPECTED;
    try {
        connection_->requestName(busName_);
    } catch (const sdbus::Error& e) {
        // The name is held by another process: the class is served there.
        return e.getName() == "System.Error.EEXIST" ||
                       e.getName() == "org.freedesktop.DBus.Error.FileExists"
                   ? CO_E_SERVER_EXEC_FAILURE
                   : HResultFromBusError(e);
    }
    std::lock_guard lock(mutex_);
    // resumed_ becomes true only once the name has been obtained.
    resumed_ = true;
    return S_OK;
}

HRESULT BusServer::Suspend() {
    if (!connection_)
        return E_UNEXPECTED;
    {
        std::lock_guard lock(mutex_);
        // Suspending when not resumed does nothing; the flag is cleared before the release, so
        // IsResumed reads false even when the release fails.
        if (!resumed_)
            return S_OK;
        resumed_ = false;
    }
    try {
        connection_->releaseName(busName_);
    } catch (const sdbus::Error& e) {
        // A bus that went away took the name with it: nothing is left to
        // release.
        const HRESULT hr = HResultFromBusError(e);
        return hr == RPC_E_DISCONNECTED ? S_OK : hr;
    }
    return S_OK;
}

HRESULT BusServer::Revoke() {
    // Revoke does nothing when the server is not registered, so the destructor's call is a no-op
    // after an earlier Revoke.
    if (!connection_)
        return S_OK;
    // Suspend's result is what Revoke returns, but the teardown goes on whatever it is.
    HRESULT hr = Suspend();
    // The loop stops before the pool drains, so no new call is read while the running ones finish.
    StopEventLoop(*connection_, loop_);
    // Calls still running finish and answer before the object goes.
    pool_->Stop();
    busDriver_.reset();
    object_.reset();
    connection_.reset();
    pool_.reset();
    return hr;
}

bool BusServer::IsResumed() const {
    std::lock_guard lock(mutex_);
    return resumed_;
}

// Sums the counts of all senders: a sender holding 2 and another holding 1 give 3.
long BusServer::AttachedReferences() const {
    std::lock_guard lock(mutex_);
    long n = 0;
    for (const auto& [sender, count] : references_)
        n += count;
    return n;
}

// A handler that throws sdbus::Error answers with that error's name; any other std::exception
// answers Failed with its message; a failure to send that error reply is ignored.
void BusServer::Dispatch(sdbus::MethodCall call, const Handler& handler) {
    try {
        if (!CallerAllowed(call.getSender())) {
            call.createErrorReply(
                    sdbus::Error(kErrorAccessDenied, "The caller is not this server's user"))
                .send();
            return;
        }
        auto reply = call.createReply();
        handler(call, reply);
        reply.send();
    } catch (const sdbus::Error& e) {
        try {
            call.createErrorReply(e).send();
        } catch (const sdbus::Error&) {
        }
    } catch (const std::exception& e) {
        try {
            call.createErrorReply(sdbus::Error(kErrorFailed, e.what())).send();
        } catch (const sdbus::Error&) {
        }
    }
}

bool BusServer::CallerAllowed(const std::string& sender) {
    // With sameUserOnly off every caller is allowed; with it on, a call with no sender is refused.
    if (!options_.sameUserOnly)
        return true;
    if (sender.empty())
        return false;
    {
        std::lock_guard lock(mutex_);
        // The cache is read under the lock, but the bus query below runs without it.
        auto it = uidCache_.find(sender);
        if (it != uidCache_.end())
            return it->second == getuid();
    }
    const auto uid = GetConnectionUnixUser(*busDriver_, sender);
    // A caller whose uid cannot be learned is refused and nothing is cached.
    if (!uid)
        return false;
    std::lock_guard lock(mutex_);
    // Unique names are never reused on a bus, so the answer holds for as
    // long as the caller stays connected.
    if (sender.front() == ':')
        uidCache_[sender] = *uid;
    return *uid == getuid();
}

void BusServer::OnAttach(const std::string& sender) {
    {
        std::lock_guard lock(mutex_);
        // A call read before the bus went away: its caller went with it.
        if (busGone_)
            return;
        // One count per Attach from this sender; the module is locked outside mutex_.
        ++references_[sender];
    }
    if (options_.module)
        options_.module->Lock();
}

void BusServer::OnDetach(const std::string& sender) {
    bool released = false;
    {
        std::lock_guard lock(mutex_);
        auto it = references_.find(sender);
        if (it == references_.end())
            return; // a Detach without Attach changes nothing
        if (--it->second == 0)
            references_.erase(it);
        // released is true only when the last reference of all senders together is gone.
        released = references_.empty();
    }
    if (released && options_.onReleased)
        options_.onReleased();
    if (options_.module)
        options_.module->Unlock();
}

void BusServer::OnNameOwnerChanged(const std::string& name, const std::string& newOwner) {
    // Only a unique name that has lost its owner (empty new owner) is handled; well-known names
    // and names gaining an owner are ignored.
    if (name.empty() || name.front() != ':' || !newOwner.empty())
        return;
    long dropped = 0;
    bool released = false;
    {
        std::lock_guard lock(mutex_);
        // The uid entry is dropped even when the name held no references.
        uidCache_.erase(name);
        auto it = references_.find(name);
        if (it != references_.end()) {
            dropped = it->second;
            references_.erase(it);
            released = references_.empty();
        }
    }
    // A client that left without Detach (it ended or crashed) gives its
    // references back here.
    GiveBack(dropped, released);
}

// busGone_ makes any later Attach a no-op. For example, two senders holding 2 and 1 give dropped
// 3, one onReleased call and three Unlocks.
void BusServer::OnBusGone() {
    long dropped = 0;
    bool released = false;
    {
        std::lock_guard lock(mutex_);
        busGone_ = true;
        for (const auto& [sender, count] : references_)
            dropped += count;
        released = !references_.empty();
        references_.clear();
        uidCache_.clear();
    }
    GiveBack(dropped, released);
}

// The release is reported first and the unlocks follow, one for each dropped reference, which is
// the order ServerOptions promises.
void BusServer::GiveBack(long dropped, bool released) {
    if (released && options_.onReleased)
        options_.onReleased();
    if (options_.module)
        for (long i = 0; i < dropped; ++i)
            options_.module->Unlock();
}

} // namespace kestrune::bus
