#pragma once
// A message store over a Maildir (the user's inbox): the folder's "cur" and
// "new" sub-folders hold one mail per file. The store has one folder, the
// inbox, which receives every message class.
//   entry id of a mail   the unique part of its file name (before ":2,"),
//                        so it survives a flag change or a move from new/ to cur/
//   MSGFLAG_READ         the "S" flag of the file name (mails in new/ are unread)
//   delivery time        the leading seconds of the file name, else the file's
//                        modification time
// Files whose names begin with "." are not mails. The store only reads.
#include "platform/mapi/MapiObjects.h"

#include <string>

namespace kestrune::mapi {

// Opens a session on the Maildir at root (a POSIX path). MAPI_E_LOGON_FAILED
// when root has no readable "cur" and "new" folders.
HRESULT OpenMaildirSession(const std::string& root, std::shared_ptr<IMAPISession>& out);

} // namespace kestrune::mapi
