#pragma once
// Saving the attachments of an exported mail into its attachment folder.
// The fast way copies each attachment's data under its own name; when that
// fails for any attachment, the thorough way saves all of them by their
// attach method: data as a file, an attached mail as a .msg file, an OLE
// object as a compound file or stream.
#include "kestrunempipe/export/AttachmentNames.h"
#include "kestrunempipe/export/MapiKit.h"

#include <string>

namespace kestrune::mpipe {

// The fast way, handing over to the thorough way on the first failed save.
// position -1 saves all attachments, else only the one at that row. True
// when an attachment was saved, or when the thorough way finished without
// an error code. Names are cut to what the folder leaves of the path limit;
// no attachment takes the name reservedName (the mail's text file beside
// them).
bool SaveMessageAttachments(CMAPIMessage& message, const std::string& folder, int position = -1,
                            const std::string& reservedName = {});

// The thorough way: S_OK, or the error of reading the attachment table;
// E_INVALIDARG without a message.
HRESULT SaveAllAttachments(mapi::IMessage* message, const std::string& folder,
                           const std::string& reservedName = {});

// One attachment by its attach method, under a cleaned name made unique in
// names (a set of its own when null). S_OK; E_INVALIDARG without one.
HRESULT SaveAttachment(mapi::IAttach* attachment, const std::string& folder,
                       AttachmentNameSet* names = nullptr);

// The attachment's data into the file at path: S_OK, or the error of opening
// the data or writing the file (which is then removed).
HRESULT SaveAttachmentByValue(mapi::IAttach* attachment, const std::string& path);
// An OLE object: its docfile stream copied into the file, else its storage
// copied into a new compound file; nothing when it has neither. S_OK.
HRESULT SaveOleAttachment(mapi::IAttach* attachment, const std::string& path);
// An attached mail as a .msg file. S_OK; E_INVALIDARG for a null argument.
HRESULT SaveEmbeddedMessage(mapi::IAttach* attachment, const std::string& path);

// True when value has the type (PT_STRING8 or PT_UNICODE), is no error
// value, and holds a non-empty text.
bool IsNonEmptyStringProp(const mapi::SPropValue& value, ULONG type);

} // namespace kestrune::mpipe
