#pragma once
// Our declaration of the outside feed component: the object that fetches a
// POP3 account's mail into a folder and runs the image feed for a folder.
// It lives in the shared library libkestrunefeed.so and is reached the way
// a class object is: create it for the unknown interface, ask that for the
// feed interface, release the unknown. Texts are UTF-8; a result argument
// receives 0 (success), 1 (error) or 2 (logon error).
#include "platform/win/Guid.h"
#include "platform/win/HResult.h"
#include "platform/win/WinTypes.h"

namespace kestrune::feed {

// {3D28E403-EACE-4DA3-968F-EB09064F7ECC}
inline constexpr GUID CLSID_FeedCommunicationLayer = {
    0x3D28E403, 0xEACE, 0x4DA3, {0x96, 0x8F, 0xEB, 0x09, 0x06, 0x4F, 0x7E, 0xCC}};
// {25B1E58D-ED06-45DC-B003-EF168DD9E8D2}
inline constexpr GUID IID_IFeedCommunicationLayer = {
    0x25B1E58D, 0xED06, 0x45DC, {0xB0, 0x03, 0xEF, 0x16, 0x8D, 0xD9, 0xE8, 0xD2}};
// {8F4C2B61-5D3A-4E7B-9C12-6A0E3F7D4B58}
inline constexpr GUID IID_IFeedCallCancel = {
    0x8F4C2B61, 0x5D3A, 0x4E7B, {0x9C, 0x12, 0x6A, 0x0E, 0x3F, 0x7D, 0x4B, 0x58}};
// {00000000-0000-0000-C000-000000000046}
inline constexpr GUID IID_IFeedUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The values a result argument receives.
inline constexpr LONG kFeedSuccess = 0;
inline constexpr LONG kFeedError = 1;
inline constexpr LONG kFeedLogonError = 2;

class IFeedUnknown {
public:
    virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IFeedUnknown() = default; // released, never deleted by callers
};

class IFeedCommunicationLayer : public IFeedUnknown {
public:
    // Fetches the account's new mail into localFolder (a local path such as
    // "K:\Mail\Inbox"). lastSyncTime is local time "%Y%m%d%H%M%S".
    // reserved1 and reserved2 are 0, reserved3 is 1.
    virtual HRESULT SyncPop3Mail(const char* server, LONG port, LONG reserved1, const char* account,
                                 const char* password, LONG reserved2, LONG reserved3,
                                 const char* localFolder, const char* lastSyncTime,
                                 LONG* result) = 0;
    // Runs the image feed of the user's album for localFolder.
    virtual HRESULT SyncImageFeed(const char* localFolder, const char* userAccount,
                                  const char* password, const char* proxyServer,
                                  const char* uploadFolder, LONG phoneConnected, LONG* result) = 0;

protected:
    ~IFeedCommunicationLayer() = default;
};

// The stop of a component object's mail pass, asked from another thread
// than the one in SyncPop3Mail. A component without it leaves a pass to end
// by its own bounds.
class IFeedCallCancel : public IFeedUnknown {
public:
    // Ends the object's running mail pass soon (as an error, keeping the
    // mail it fetched); every later mail pass of the object ends at once the
    // same way. Returns at once; S_OK.
    virtual HRESULT CancelCalls() = 0;

protected:
    ~IFeedCallCancel() = default;
};

// The one function the library exports: creates an object of class clsid
// and returns its interface iid in *out (with one reference).
// REGDB_E_CLASSNOTREG for another class, E_NOINTERFACE for another interface.
inline constexpr char kFeedCreateInstanceSymbol[] = "KestruneFeedCreateInstance";
using FeedCreateInstanceFn = HRESULT (*)(const GUID* clsid, const GUID* iid, void** out);

} // namespace kestrune::feed
