#pragma once
// Start of the mail store interface and logon with the default profile. The
// default profile's message store is the user's Maildir, named by the value
// "Maildir" (REG_SZ, a local or POSIX path) of HKEY_CURRENT_USER
// "Software\Kestrune\MAPI"; without it, ~/Maildir.
#include "platform/mapi/MapiObjects.h"

namespace kestrune::mapi {

inline constexpr char kProfileKey[] = "Software\\Kestrune\\MAPI";
inline constexpr char kProfileMaildirValue[] = "Maildir";

// Counts starts and ends; logons are possible between them.
HRESULT MAPIInitialize(ULONG flags);
void MAPIUninitialize();

// Logs on: profile and password must be null (the default profile is the
// only one) and flags must hold MAPI_USE_DEFAULT. MAPI_E_NOT_INITIALIZED
// before MAPIInitialize; MAPI_E_LOGON_FAILED when the Maildir is missing or
// cannot be read.
HRESULT MAPILogonEx(ULONG uiParam, const char* profile, const char* password, ULONG flags,
                    std::shared_ptr<IMAPISession>& out);

// The POSIX path of the default profile's Maildir; empty when the setting
// names a path that cannot be mapped.
std::string DefaultProfileMaildir();

} // namespace kestrune::mapi
