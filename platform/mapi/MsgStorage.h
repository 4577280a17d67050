#pragma once
// A message on a storage, written in the layout of Outlook's .msg files: a
// "__properties_version1.0" stream with the fixed-size values, one
// "__substg1.0_<tag>" stream per text or binary value, one
// "__recip_version1.0_#<n>" and "__attach_version1.0_#<n>" storage per
// recipient and attachment, an attached message in the attachment's
// "__substg1.0_3701000D" storage, and the (empty) named-property storage.
// Text is written as UTF-16LE.
#include "platform/mapi/MapiObjects.h"

namespace kestrune::mapi {

// The session messages on storages are opened in; it holds nothing of its
// own and exists so that callers open and close one as with MAPI.
class IMsgSession {
public:
    virtual ~IMsgSession() = default;
};
HRESULT OpenIMsgSession(std::shared_ptr<IMsgSession>& out);
void CloseIMsgSession(std::shared_ptr<IMsgSession>& session);

// A new, empty message on storage. Its SaveChanges writes the message into
// the storage (the storage itself is committed by the caller). A message
// saved with an RTF or HTML body but no plain-text body gets the plain text
// of that body, as message stores keep their bodies in step.
HRESULT OpenIMsgOnIStg(const std::shared_ptr<IMsgSession>& session,
                       const std::shared_ptr<IStorage>& storage, std::shared_ptr<IMessage>& out);

} // namespace kestrune::mapi
