/*
 * Adapts one created feed component to the services' string-based calls. Each sync call turns its
 * strings into C strings, swaps the local folder for its user-view path, calls the component, and
 * then settles the LONG result from the HRESULT and from what the component wrote. The constructor
 * takes over the component reference and asks the component for an optional cancel interface,
 * which CancelCall uses; the destructor releases both. The factory made here creates a new
 * component on every call, and InstallFeedCalls puts that factory and a guarded phone query into a
 * SyncEnvironment.
 */
#include "kestrunempipe/feed/FeedComponentLayer.h"

#include "platform/feed/FeedModule.h"
#include "platform/paths/LocalPath.h"

#include <cstdio>
#include <limits>
#include <mutex>

namespace kestrune::mpipe {

namespace {

// A result the component has not written.
constexpr LONG kUnwritten = std::numeric_limits<LONG>::min();

// There are three outcomes. A written result is copied as it is, even when hr failed. When nothing
// was written and hr failed, the result is FeedError. When nothing was written and hr succeeded,
// *result keeps the caller's value.
void Settle(HRESULT hr, LONG written, LONG* result) {
    if (written != kUnwritten)
        *result = written;
    else if (FAILED(hr))
        *result = FeedError;
}

// Only a reason equal to the one printed just before it is dropped. The static mutex and last
// string are shared by every caller, so the sequence A, A, B, A prints A, B, A.
void ReportCreationFailure(const std::string& reason) {
    static std::mutex mutex;
    static std::string last;
    std::lock_guard lock(mutex);
    if (reason == last)
        return;
    last = reason;
    std::fprintf(stderr, "kestrunempipe: %s\n", reason.c_str());
}

// The folder as the component is to reach it: where the user sees it (the
// drive's mount), so that what the component writes passes the drive's
// filter and reaches kestrune. A folder that does not map goes as it is.
std::string UserViewFolder(const std::string& localFolder) {
    const paths::MappedPath mapped = paths::MapLocalPath(localFolder, paths::DriveView::User);
    return mapped ? mapped.path : localFolder;
}

} // namespace

FeedComponentLayer::FeedComponentLayer(feed::IFeedCommunicationLayer* component)
    : component_(component) {
    // On success QueryInterface writes the interface with its own reference. On failure cancel_
    // stays nullptr and CancelCall does nothing.
    void* cancel = nullptr;
    if (component_ && SUCCEEDED(component_->QueryInterface(feed::IID_IFeedCallCancel, &cancel)))
        cancel_ = static_cast<feed::IFeedCallCancel*>(cancel);
}

FeedComponentLayer::~FeedComponentLayer() {
    if (cancel_)
        cancel_->Release();
    if (component_)
        component_->Release();
}

void FeedComponentLayer::CancelCall() {
    if (cancel_)
        cancel_->CancelCalls();
}

HRESULT FeedComponentLayer::SyncPop3Mail(const std::string& server, LONG port, LONG reserved1,
                                         const std::string& account, const std::string& password,
                                         LONG reserved2, LONG reserved3,
                                         const std::string& localFolder,
                                         const std::string& lastSyncTime, LONG* result) {
    if (!result)
        return E_POINTER;
    LONG written = kUnwritten;
    // The string returned by UserViewFolder is a temporary that lives until the end of this full
    // expression, so its c_str stays valid for the whole component call.
    const HRESULT hr = component_->SyncPop3Mail(
        server.c_str(), port, reserved1, account.c_str(), password.c_str(), reserved2, reserved3,
        UserViewFolder(localFolder).c_str(), lastSyncTime.c_str(), &written);
    Settle(hr, written, result);
    return hr;
}

HRESULT FeedComponentLayer::SyncImageFeed(const std::string& localFolder,
                                          const std::string& userAccount,
                                          const std::string& password,
                                          const std::string& proxyServer,
                                          const std::string& uploadFolder, LONG phoneConnected,
                                          LONG* result) {
    if (!result)
        return E_POINTER;
    LONG written = kUnwritten;
    const HRESULT hr = component_->SyncImageFeed(
        UserViewFolder(localFolder).c_str(), userAccount.c_str(), password.c_str(),
        proxyServer.c_str(), uploadFolder.c_str(), phoneConnected, &written);
    Settle(hr, written, result);
    return hr;
}

FeedLayerFactory MakeFeedLayerFactory() {
    return []() -> std::unique_ptr<IFeedCommunicationLayer> {
        void* out = nullptr;
        std::string error;
        // A call that succeeds but still leaves out null is treated as a failure too.
        if (FAILED(feed::CreateFeedObject(feed::CLSID_FeedCommunicationLayer,
                                          feed::IID_IFeedCommunicationLayer, &out, &error)) ||
            !out) {
            ReportCreationFailure(error);
            return nullptr;
        }
        return std::make_unique<FeedComponentLayer>(
            static_cast<feed::IFeedCommunicationLayer*>(out));
    };
}

void InstallFeedCalls(SyncEnvironment& env, std::function<HRESULT()> isPhoneConnected) {
    env.feedLayers = MakeFeedLayerFactory();
    // query is moved into the closure. An empty function, any result other than S_OK (S_FALSE
    // included), or a thrown exception all answer false.
    env.isPhoneConnected = [query = std::move(isPhoneConnected)] {
        if (!query)
            return false;
        try {
            return query() == S_OK;
        } catch (...) {
            return false;
        }
    };
}

} // namespace kestrune::mpipe
