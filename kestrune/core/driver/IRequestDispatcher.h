#pragma once
// What the driver link's request loop hands its work to. The link knows the
// control device and the loop's timing; what a request means, what runs
// between requests and what the end of the link means for the drive belong
// to the engine that implements this interface.
#include <string>

#include "platform/fsd/FsdRequest.h"
#include "platform/win/NtStatus.h"

namespace kestrune {

class IRequestDispatcher {
public:
    virtual ~IRequestDispatcher() = default;

    // Serves one request and returns its answer. path is the request's
    // drive path ("\P\a.txt", "old?new" for a rename), empty when the
    // request carries none. reply is the answer on its way back: the link
    // sets its status from the result; the dispatcher may fill in what else
    // it tells the driver (ListingStandsMs). An exception is answered
    // STATUS_UNSUCCESSFUL.
    virtual NTSTATUS DispatchIrj(const FsdRequest& request, const std::string& path,
                                 FsdRequest& reply) = 0;
    // Deferred work, run on the request thread at each poll while the
    // driver holds no request for the loop.
    virtual void RunDeferredWork() = 0;
    // Bookkeeping of the request just served, run on the request thread
    // once its answer is on its way and the next request is asked for:
    // nothing the answer depends on.
    virtual void AfterReply() {}
    // The link is ending (Shutdown, before STOP): whatever is served through
    // it learns that it is gone.
    virtual void OnShutdown() = 0;
};

} // namespace kestrune
