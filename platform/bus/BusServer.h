#pragma once
// One class object served on the session bus: an object at a path with one
// interface, owned under a well-known bus name.
//
// Life of a class object, as a local server registers it:
//   RegisterSuspended  connects and exports the object; the name is not
//                      yet owned, so clients cannot find it;
//   Resume             takes the name: clients reach the object;
//   Suspend            gives the name back (the idle monitor does this);
//   Revoke             gives the name back and removes the object.
//
// Every call runs on a worker thread, several at once (or one after the
// other with maxWorkers 1), so a long call never holds up the others.
// Callers that are not the server's own user are refused with
// AccessDenied before the method runs. Besides the methods added here the
// object answers "Attach" and "Detach": the counted references of its
// clients, kept per caller and dropped when a caller leaves the bus, and all
// of them when the bus itself goes away (it takes every client with it).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "platform/bus/WorkerPool.h"
#include "platform/win/HResult.h"

namespace sdbus {
class IConnection;
class IObject;
class IProxy;
class MethodCall;
class MethodReply;
} // namespace sdbus

namespace kestrune::bus {

class ExeModule;

struct ServerOptions {
    std::size_t maxWorkers = 64; // 1: calls run one at a time, in arrival order
    bool sameUserOnly = true;    // refuse callers whose uid is not ours
    ExeModule* module = nullptr; // Attach/Detach lock and unlock it
    // Called each time the clients' references drop to none (a Detach, or
    // a client that left the bus), on a thread of the server, without its
    // locks held and before the module is unlocked: the moment a COM
    // object's last Release would destroy it.
    std::function<void()> onReleased;
};

class BusServer {
public:
    // Reads the call's arguments and writes the reply's values.
    using Handler = std::function<void(sdbus::MethodCall& call, sdbus::MethodReply& reply)>;

    BusServer(std::string busName, std::string objectPath, std::string interfaceName,
              ServerOptions options = {});
    ~BusServer();
    BusServer(const BusServer&) = delete;
    BusServer& operator=(const BusServer&) = delete;

    // Methods are added before RegisterSuspended, in the interface's order.
    void AddMethod(std::string name, std::string inSignature, std::string outSignature,
                   Handler handler);

    HRESULT RegisterSuspended();
    HRESULT Resume();
    HRESULT Suspend();
    HRESULT Revoke();

    bool IsResumed() const;
    // References held by callers through Attach (all callers together).
    long AttachedReferences() const;
    const std::string& BusName() const { return busName_; }

private:
    struct Method {
        std::string name, in, out;
        Handler handler;
    };
    void Dispatch(sdbus::MethodCall call, const Handler& handler);
    bool CallerAllowed(const std::string& sender);
    void OnAttach(const std::string& sender);
    void OnDetach(const std::string& sender);
    void OnNameOwnerChanged(const std::string& name, const std::string& newOwner);
    void OnBusGone();
    // Tells of dropped references: the release when none is left, then the
    // module's unlocks. Called without mutex_ held.
    void GiveBack(long dropped, bool released);

    const std::string busName_, objectPath_, interfaceName_;
    const ServerOptions options_;
    std::vector<Method> methods_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::unique_ptr<sdbus::IProxy> busDriver_;
    std::unique_ptr<WorkerPool> pool_;
    std::thread loop_;
    mutable std::mutex mutex_;
    bool resumed_ = false;
    bool busGone_ = false;
    std::map<std::string, uid_t> uidCache_;
    std::map<std::string, long> references_;
};

} // namespace kestrune::bus
