#pragma once
// An attached mail written as an Outlook .msg file.
#include "platform/mapi/MapiObjects.h"

#include <string>

namespace kestrune::mpipe {

// The properties left out when a mail is copied into a .msg file; a store
// recomputes them (the plain body comes back from the RTF body).
extern const mapi::SPropTagArray kMsgExcludedProps;

// Writes message into a new compound file at path (a local path): class
// CLSID_MailMessage, 4096-byte sectors, the mail's properties but the
// excluded ones (a mail without RTF or HTML body keeps its plain body), its
// recipients and attachments. The file appears only when
// everything was written: a failure leaves no file (an existing one at path
// is kept). E_INVALIDARG for a null message or an empty path, else the
// first failing step's error.
HRESULT WriteMsgFile(mapi::IMessage* message, const std::string& path);

} // namespace kestrune::mpipe
