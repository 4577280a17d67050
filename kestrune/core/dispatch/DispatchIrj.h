#pragma once
// The dispatch of one driver request to the file system of the phone whose
// root folder the request's path lies in: it finds the phone, fetches the
// path's object from the phone's mirror tree and hands the operation to the
// phone's IFileSystem. Paths arrive as drive paths (\My Phone\C:\a.txt); the
// root-folder table cuts the phone's folder off, leaving the path inside the
// phone's file system (\C:\a.txt).
#include <string>

#include "platform/fsd/FsdRequest.h"
#include "platform/win/NtStatus.h"

namespace kestrune {

class IDriveEngine;

// Serves one request: the queued commands run first, then the request under
// the engine lock. path is the request's text ("old?new" for a rename),
// empty when it carries none. Returns the request's answer; never throws:
// an exception is logged and answered STATUS_UNSUCCESSFUL. reply (when
// given) receives what the answer tells besides its status: for a folder
// query, how long the folder's listing stands (the driver answers names
// missing there alone until then).
NTSTATUS DispatchDriverRequest(IDriveEngine& driver, const FsdRequest& request,
                               const std::string& path, FsdRequest* reply = nullptr);

} // namespace kestrune
