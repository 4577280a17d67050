// The feed component object of libkestrunefeed.so and the library's one
// exported entry point. Nothing thrown inside leaves the library: a failure
// is E_FAIL with the result argument set to error.
#include "platform/feed/CallStop.h"
#include "platform/feed/FeedComponent.h"
#include "platform/feed/FeedSettings.h"
#include "platform/feed/ImageFeed.h"
#include "platform/feed/Pop3Feed.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <new>

namespace kestrune::feed {

namespace {

// A null C string becomes an empty string, so the job fields never hold a null pointer; a missing
// lastSyncTime, for example, is passed on as "".
std::string Text(const char* s) {
    return s ? std::string(s) : std::string();
}

// Called while a pass's exception is handled: says on the error output of
// the program that loaded the library (which has no log of its own) why the
// pass failed.
void ReportFailure(const char* pass) {
    // The bare throw rethrows the exception being handled, so this must only be called from inside
    // a catch block; called outside one, std::terminate ends the program.
    try {
        throw;
    } catch (const std::exception& e) {
        // Only a std::exception carries readable text through what(); anything else thrown gets
        // the shorter line below.
        std::fprintf(stderr, "kestrunefeed: the %s failed: %s\n", pass, e.what());
    } catch (...) {
        std::fprintf(stderr, "kestrunefeed: the %s failed\n", pass);
    }
}

// Says on the error output why a mail pass ended as an error (the state the
// mail feed shows does not tell): its bounds, or what else ended it.
void ReportBounds(const Pop3FeedJob& job, const Pop3FeedOutcome& outcome) {
    // Each condition is checked on its own, so one pass can print several of these lines, for
    // example both out of time and a count of mails too large.
    if (outcome.stopped)
        std::fprintf(stderr, "kestrunefeed: the mail pass was stopped; what it fetched is kept, "
                             "the rest comes next time\n");
    if (outcome.outOfTime)
        std::fprintf(stderr,
                     "kestrunefeed: the mail pass was cut off after %lld s (FeedCallDeadline); "
                     "what it fetched is kept, the rest comes next time\n",
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::seconds>(job.deadline).count()));
    if (!outcome.failure.empty())
        std::fprintf(stderr,
                     "kestrunefeed: the mail pass ended early: %s; what it fetched is kept, the "
                     "rest comes next time\n",
                     outcome.failure.c_str());
    if (outcome.tooLarge != 0)
        std::fprintf(stderr,
                     "kestrunefeed: %u mail(s) larger than %zu bytes (FeedMessageLimit) were "
                     "left on the server\n",
                     outcome.tooLarge, job.messageLimit);
}

// A reference-counted object that exposes both interfaces. Its one CallStop is handed to every
// mail pass it runs, so CancelCalls, called from another thread, reaches the pass in progress.
class FeedLayer final : public IFeedCommunicationLayer, public IFeedCallCancel {
public:
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (!out)
            return E_POINTER;
        // IID_IFeedUnknown is answered with the IFeedCommunicationLayer base pointer, so the
        // unknown pointer and the layer pointer are the same address. Each success adds a
        // reference that the caller owns.
        if (iid == IID_IFeedUnknown || iid == IID_IFeedCommunicationLayer) {
            *out = static_cast<IFeedCommunicationLayer*>(this);
        } else if (iid == IID_IFeedCallCancel) {
            *out = static_cast<IFeedCallCancel*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is taken into a local before the object may be deleted, so nothing of the
        // object is read after delete this.
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    // The unnamed LONG arguments are accepted and ignored.
    HRESULT SyncPop3Mail(const char* server, LONG port, LONG, const char* account,
                         const char* password, LONG, LONG, const char* localFolder,
                         const char* lastSyncTime, LONG* result) override {
        if (!result)
            return E_POINTER;
        try {
            Pop3FeedJob job;
            job.server = Text(server);
            job.port = port;
            job.account = Text(account);
            job.password = Text(password);
            job.localFolder = Text(localFolder);
            job.lastSyncTime = Text(lastSyncTime);
            // The settings are read again on every call, so a changed deadline, limit or CA file
            // applies from the next pass on.
            job.caFile = FeedCAFile();
            job.deadline = FeedCallDeadline();
            job.messageLimit = FeedMessageLimit();
            // The pass only borrows the stop through this pointer; the object stays alive because
            // the caller holds a reference for the whole call.
            job.stop = &stop_;
            const Pop3FeedOutcome outcome = RunPop3Feed(job, std::time(nullptr));
            ReportBounds(job, outcome);
            *result = static_cast<LONG>(outcome.result);
            return S_OK;
        } catch (...) {
            ReportFailure("mail pass");
            *result = kFeedError;
            return E_FAIL;
        }
    }

    // The two unnamed strings and the last LONG are ignored; the album root comes from the
    // settings, not from the caller.
    HRESULT SyncImageFeed(const char* localFolder, const char* userAccount, const char*,
                          const char*, const char* uploadFolder, LONG, LONG* result) override {
        if (!result)
            return E_POINTER;
        try {
            ImageFeedJob job;
            job.albumRoot = FeedAlbumFolder();
            job.localFolder = Text(localFolder);
            job.userAccount = Text(userAccount);
            job.uploadFolder = Text(uploadFolder);
            *result = static_cast<LONG>(RunImageFeed(job).result);
            return S_OK;
        } catch (...) {
            ReportFailure("image pass");
            *result = kFeedError;
            return E_FAIL;
        }
    }

    HRESULT CancelCalls() override {
        // This only marks stop_. Mail passes receive it through job.stop; image passes are never
        // given it.
        stop_.Request();
        return S_OK;
    }

private:
    // The destructor is private, so the object can only end through Release reaching zero.
    ~FeedLayer() = default;
    // It starts at 1 for the creator's reference; KestruneFeedCreateInstance drops that reference
    // after QueryInterface.
    std::atomic<ULONG> refs_{1};
    CallStop stop_;
};

} // namespace

} // namespace kestrune::feed

// Worked trace: new gives refs 1, a successful QueryInterface makes 2, and Release leaves 1, owned
// by the caller. On a failed QueryInterface, Release drops the count to 0 and deletes the object,
// and *out stays null.
extern "C" __attribute__((visibility("default"))) kestrune::HRESULT
KestruneFeedCreateInstance(const kestrune::GUID* clsid, const kestrune::GUID* iid, void** out) {
    using namespace kestrune;
    using namespace kestrune::feed;
    if (!out || !clsid || !iid)
        return E_POINTER;
    *out = nullptr;
    if (!(*clsid == CLSID_FeedCommunicationLayer))
        return REGDB_E_CLASSNOTREG;
    // The nothrow new turns an allocation failure into E_OUTOFMEMORY instead of an exception
    // leaving the library.
    auto* layer = new (std::nothrow) FeedLayer;
    if (!layer)
        return E_OUTOFMEMORY;
    const HRESULT hr = layer->QueryInterface(*iid, out);
    layer->Release();
    return hr;
}
