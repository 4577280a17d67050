#pragma once
// The objects of the mail store interface, shaped after Extended MAPI and
// OLE structured storage: a session with its message stores, folders,
// tables, messages, attachments, the address book, streams and storages.
// Objects are shared by std::shared_ptr instead of reference counts; every
// operation returns an HRESULT with the numbers of MapiDefs.h.
#include "platform/mapi/MapiDefs.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrune::mapi {

class IUnknown {
public:
    virtual ~IUnknown() = default;
};

// The object behind a shared IUnknown as the interface asked for; null when
// it has another one.
template <class T> std::shared_ptr<T> As(const std::shared_ptr<IUnknown>& object) {
    return std::dynamic_pointer_cast<T>(object);
}

struct STATSTG {
    std::string name;
    DWORD type = 0; // STGTY_STORAGE or STGTY_STREAM
    std::uint64_t size = 0;
    GUID clsid;
};

class IStream : public IUnknown {
public:
    // Reads up to cb bytes; *read is 0 at the end.
    virtual HRESULT Read(void* buffer, ULONG cb, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG cb, ULONG* written) = 0;
    // The size of the stream (the name is not given).
    virtual HRESULT Stat(STATSTG& stat) = 0;
    // Makes what was written permanent. A writable stream that is released
    // without a commit leaves nothing behind.
    virtual HRESULT Commit(DWORD flags) = 0;

    // Copies cb bytes (or up to the end) from the current position into dest.
    HRESULT CopyTo(IStream& dest, std::uint64_t cb, std::uint64_t* read, std::uint64_t* written);
};

class IStorage : public IUnknown {
public:
    virtual HRESULT CreateStream(const std::string& name, DWORD mode,
                                 std::shared_ptr<IStream>& out) = 0;
    virtual HRESULT OpenStream(const std::string& name, DWORD mode,
                               std::shared_ptr<IStream>& out) = 0;
    virtual HRESULT CreateStorage(const std::string& name, DWORD mode,
                                  std::shared_ptr<IStorage>& out) = 0;
    virtual HRESULT OpenStorage(const std::string& name, DWORD mode,
                                std::shared_ptr<IStorage>& out) = 0;
    // The elements directly below this storage, in name order.
    virtual HRESULT EnumElements(std::vector<STATSTG>& out) = 0;
    virtual HRESULT SetClass(const GUID& clsid) = 0;
    virtual HRESULT Stat(STATSTG& out) = 0;
    // For a storage on a file: writes the whole tree out. A storage released
    // without a commit leaves no file behind.
    virtual HRESULT Commit(DWORD flags) = 0;

    // Copies every element of this storage, and its class, into dest.
    HRESULT CopyTo(IStorage& dest);
};

class IMAPITable : public IUnknown {
public:
    virtual HRESULT SetColumns(const SPropTagArray& columns, ULONG flags) = 0;
    // Orders the rows by one column; TABLE_SORT_ASCEND or TABLE_SORT_DESCEND.
    virtual HRESULT SortTable(ULONG tag, ULONG order, ULONG flags) = 0;
    // The next count rows from the current position (fewer at the end, none
    // past it), each with the set columns in their order.
    virtual HRESULT QueryRows(LONG count, ULONG flags, SRowSet& rows) = 0;
    virtual HRESULT GetRowCount(ULONG flags, ULONG& count) = 0;
    // Back to the first row.
    virtual HRESULT SeekToBeginning() = 0;
};

// Sets the columns, seeks to the first row and reads every row.
HRESULT HrQueryAllRows(IMAPITable& table, const SPropTagArray& columns, SRowSet& rows);

class IMAPIProp : public IUnknown {
public:
    // Values in the order of tags; a missing property comes back as its
    // PT_ERROR value and the result is then MAPI_W_ERRORS_RETURNED. An empty
    // tag list asks for every property.
    virtual HRESULT GetProps(const SPropTagArray& tags, ULONG flags,
                             std::vector<SPropValue>& values) = 0;
    virtual HRESULT GetPropList(ULONG flags, SPropTagArray& tags) = 0;
    // Opens a property as an object: PT_BINARY and text properties as
    // IID_IStream, PR_MESSAGE_ATTACHMENTS and PR_MESSAGE_RECIPIENTS as
    // IID_IMAPITable, PR_ATTACH_DATA_OBJ as IID_IMessage, IID_IStorage or
    // IID_IStreamDocfile as the attachment holds it. With MAPI_CREATE on a
    // writable object a new, empty one is made.
    virtual HRESULT OpenProperty(ULONG tag, const IID& iid, ULONG flags,
                                 std::shared_ptr<IUnknown>& out) = 0;
    // MAPI_E_NO_ACCESS on an object opened for reading.
    virtual HRESULT SetProps(const std::vector<SPropValue>& values) = 0;
    virtual HRESULT SaveChanges(ULONG flags) = 0;
};

class IAttach : public IMAPIProp {};

class IMessage : public IMAPIProp {
public:
    virtual HRESULT GetAttachmentTable(ULONG flags, std::shared_ptr<IMAPITable>& out) = 0;
    virtual HRESULT OpenAttach(ULONG attachmentNum, const IID* iid, ULONG flags,
                               std::shared_ptr<IAttach>& out) = 0;
    virtual HRESULT CreateAttach(const IID* iid, ULONG flags, ULONG& attachmentNum,
                                 std::shared_ptr<IAttach>& out) = 0;
    virtual HRESULT GetRecipientTable(ULONG flags, std::shared_ptr<IMAPITable>& out) = 0;
    // Adds the rows as recipients (MODRECIP_ADD).
    virtual HRESULT ModifyRecipients(ULONG flags, const SRowSet& rows) = 0;

    // Copies this message's properties (but those whose property id is in
    // excludedProps; the type of an excluded tag does not matter),
    // recipients and attachments into dest, which must be an IID_IMessage.
    virtual HRESULT CopyTo(const std::vector<IID>& excludedInterfaces,
                           const SPropTagArray& excludedProps, const IID& destInterface,
                           IUnknown& dest, ULONG flags);
};

class IMAPIFolder : public IMAPIProp {
public:
    // The folder's messages; columns PR_ENTRYID, PR_MESSAGE_FLAGS and
    // PR_MESSAGE_DELIVERY_TIME until others are set.
    virtual HRESULT GetContentsTable(ULONG flags, std::shared_ptr<IMAPITable>& out) = 0;
};

class IMsgStore : public IMAPIProp {
public:
    // The entry id of the folder that receives messages of this class ("" for
    // the default, the inbox).
    virtual HRESULT GetReceiveFolder(const std::string& messageClass, ULONG flags,
                                     std::vector<BYTE>& entryId) = 0;
    // Opens a folder or a message of this store by its entry id.
    virtual HRESULT OpenEntry(const std::vector<BYTE>& entryId, const IID* iid, ULONG flags,
                              std::shared_ptr<IUnknown>& out) = 0;
};

class IAddrBook : public IUnknown {
public:
    // Opens an address-book entry (a mail user) by its entry id.
    virtual HRESULT OpenEntry(const std::vector<BYTE>& entryId, ULONG flags,
                              std::shared_ptr<IMAPIProp>& out) = 0;
};

class IMAPISession : public IUnknown {
public:
    // One row per store: PR_ENTRYID, PR_DISPLAY_NAME, PR_DEFAULT_STORE.
    virtual HRESULT GetMsgStoresTable(ULONG flags, std::shared_ptr<IMAPITable>& out) = 0;
    virtual HRESULT OpenMsgStore(const std::vector<BYTE>& entryId, ULONG flags,
                                 std::shared_ptr<IMsgStore>& out) = 0;
    virtual HRESULT OpenAddressBook(ULONG flags, std::shared_ptr<IAddrBook>& out) = 0;
    virtual HRESULT Logoff(ULONG flags) = 0;
};

} // namespace kestrune::mapi
