#pragma once
// A stand-in for the service in daemon tests: it takes the daemon's requests
// on a thread of its own over the real control socket, records them, and
// answers as the test says. It can hold its answer, and send heartbeats.
#include "platform/fsd/FsdSocketDevice.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::fsd::testing {

struct Seen {
    DWORD Type = 0;
    std::u16string Path;
    DWORD IsDirectory = 0;
    DWORD OpenExisting = 0;
    std::string Note; // what the service found on the backing folder
};

// Registers the root folder "\" + name.
BOOL SendRoot(IFsdDevice& device, const std::u16string& name);

class TestService {
public:
    explicit TestService(const std::string& socketPath);
    ~TestService() { Stop(); }
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    IFsdDevice& Device() { return *device_; }
    bool Ok() const { return device_ != nullptr; }

    // The answer to a request, and a note taken before answering (it may
    // change the backing folder, as the engine does). Safe to change while
    // the service runs.
    void SetAnswer(std::function<NTSTATUS(const Seen&)> answer);
    void SetInspect(std::function<std::string(const Seen&)> inspect);
    // How long the service says its listing of a folder stands, in each
    // answer to a folder query (a minute unless changed).
    void SetListingStands(std::chrono::milliseconds stands);
    // How long it says the listing of a folder it has just made stands, in
    // each answer to a folder's create (none unless changed).
    void SetNewFolderListingStands(std::chrono::milliseconds stands);

    void Run();
    void Stop();
    // While held, a request taken is not answered.
    void Hold(bool hold);
    // Sends a heartbeat every interval while on.
    void Heartbeat(bool on, std::chrono::milliseconds interval = std::chrono::milliseconds(100));
    bool WaitForRequests(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::vector<Seen> Take();

private:
    void Loop();

    std::unique_ptr<FsdSocketDevice> device_;
    std::thread thread_;
    std::thread heartbeat_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
    bool stop_ = false;
    bool hold_ = false;
    bool beating_ = false;
    std::function<NTSTATUS(const Seen&)> answer_ = [](const Seen&) { return STATUS_SUCCESS; };
    std::function<std::string(const Seen&)> inspect_ = [](const Seen&) { return std::string(); };
    std::chrono::milliseconds newFolderListingStands_{0};
    std::chrono::milliseconds listingStands_{std::chrono::minutes(1)};
};

} // namespace kestrune::fsd::testing
