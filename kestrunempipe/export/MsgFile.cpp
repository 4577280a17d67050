#include "kestrunempipe/export/MsgFile.h"

#include "platform/mapi/MsgStorage.h"
#include "platform/mapi/Storage.h"

namespace kestrune::mpipe {

using namespace mapi;

const SPropTagArray kMsgExcludedProps = {PR_ACCESS,
                                         PR_BODY_W,
                                         PR_RTF_SYNC_BODY_COUNT,
                                         PR_RTF_SYNC_BODY_CRC,
                                         PR_RTF_SYNC_BODY_TAG_W,
                                         PR_RTF_SYNC_PRFX_COUNT,
                                         PR_RTF_SYNC_TRAILING_COUNT};

namespace {

// The plain body is left out because stores derive it from the RTF or HTML
// body; a mail that has neither keeps it, or its file would hold no text.
SPropTagArray ExcludedProps(IMessage& message) {
    std::vector<SPropValue> bodies;
    message.GetProps({PR_RTF_COMPRESSED, PR_HTML}, 0, bodies);
    const bool hasOtherBody = bodies.size() == 2 && (!bodies[0].IsError() || !bodies[1].IsError());
    if (hasOtherBody)
        return kMsgExcludedProps;
    SPropTagArray tags;
    for (ULONG tag : kMsgExcludedProps)
        if (tag != PR_BODY_W)
            tags.push_back(tag);
    return tags;
}

} // namespace

HRESULT WriteMsgFile(IMessage* message, const std::string& path) {
    if (!message || path.empty())
        return E_INVALIDARG;
    constexpr ULONG kSectorSize = 4096;
    std::shared_ptr<IStorage> storage;
    HRESULT hr =
        StgCreateStorageEx(path, STGM_NOSCRATCH | STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE,
                           STGFMT_DOCFILE, kSectorSize, IID_IStorage, storage);
    if (FAILED(hr))
        return hr;
    std::shared_ptr<IMsgSession> session;
    hr = OpenIMsgSession(session);
    std::shared_ptr<IMessage> target;
    if (SUCCEEDED(hr))
        hr = OpenIMsgOnIStg(session, storage, target);
    if (SUCCEEDED(hr))
        hr = WriteClassStg(*storage, CLSID_MailMessage);
    if (SUCCEEDED(hr))
        hr = message->CopyTo({}, ExcludedProps(*message), IID_IMessage, *target, 0);
    if (SUCCEEDED(hr))
        hr = target->SaveChanges(KEEP_OPEN_READWRITE);
    // Only the commit writes the file, so nothing is left of a failed copy.
    if (SUCCEEDED(hr))
        hr = storage->Commit(STGC_DEFAULT);
    target.reset();
    storage.reset();
    CloseIMsgSession(session);
    return hr;
}

} // namespace kestrune::mpipe
