#pragma once
// Device notifications of the simulator. While a device manager is open, a
// thread of its own watches the phones' folders with inotify and turns the
// coming and going of each "attached" marker (and changes of device.ini)
// into IDMAPIDeviceNotify calls. Callbacks run on that thread with no lock
// held; unregistering waits for a callback in flight unless it is called
// from the callback itself.
#include "platform/conapi/ConaNotify.h"
#include "platform/conapi/ConaTypes.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::conasim {

class SimNotifier {
public:
    SimNotifier() = default;
    ~SimNotifier();
    SimNotifier(const SimNotifier&) = delete;
    SimNotifier& operator=(const SimNotifier&) = delete;

    // Starts watching (when not running yet) / stops. Stop from the
    // notification thread itself lets the thread end after the callback.
    void Start();
    void Stop();

    // 0, ECONA_REGISTER_ALREADY_DONE or ECONA_INVALID_PARAMETER.
    std::uint32_t AddSink(DMHANDLE dm, IDMAPIDeviceNotify* sink);
    std::uint32_t RemoveSink(DMHANDLE dm, IDMAPIDeviceNotify* sink);
    // Removes every sink of a device manager being closed.
    void RemoveSinks(DMHANDLE dm);
    std::uint32_t SinkCount();

    // Queues OnDeviceUpdated for a phone.
    void PostUpdated(const std::string& serial);

    // Waits until every change made before the call has been delivered.
    bool WaitDelivered(std::uint32_t timeoutMs);

    // The status OnDeviceAdded reports for a phone (fault rule added-status).
    using StatusFn = std::uint32_t (*)(const std::string& serial);
    void SetAddedStatus(StatusFn fn) { addedStatus_ = fn; }

private:
    struct Sink {
        std::uint64_t id;
        DMHANDLE dm;
        IDMAPIDeviceNotify* sink; // null once unregistered, kept while in flight
        int inFlight;
    };
    struct Worker;
    enum class Event { Added, Removed, Updated };

    void Run(std::shared_ptr<Worker> w);
    void Deliver(Event event, const std::string& serial, std::uint32_t status);
    void Reconcile(Worker& w, const std::string& serial);
    void WatchPhone(Worker& w, const std::string& serial);
    void HandleEvents(Worker& w);
    void DrainQueue(Worker& w);

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Sink> sinks_;
    std::uint64_t nextSinkId_ = 1;
    std::shared_ptr<Worker> worker_;
    std::thread thread_;
    std::uint64_t syncRequested_ = 0;
    std::uint64_t syncDone_ = 0;
    std::vector<std::string> queue_; // serials to send OnDeviceUpdated for
    StatusFn addedStatus_ = nullptr;
};

} // namespace kestrune::conasim
