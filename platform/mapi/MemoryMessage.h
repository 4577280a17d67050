#pragma once
// A message held in memory with its properties, recipients and attachments.
// The Maildir store hands out its mails as such messages (read-only), tests
// build them by hand, and a message opened on a storage (MsgStorage.h) is
// one that writes itself into the storage when it is saved.
#include "platform/mapi/MapiObjects.h"

#include <functional>
#include <optional>

namespace kestrune::mapi {

class MemoryAttach;

// The property list both kinds share.
class PropertyBag {
public:
    // Sets a property; one with the same property id is replaced.
    void Set(SPropValue value);
    void Remove(ULONG tag);
    // The property with this id (any type); null when absent.
    const SPropValue* Find(ULONG tag) const;
    const std::vector<SPropValue>& All() const { return values_; }

    // GetProps over the bag: tags asked for in order, errors for the missing
    // ones (a PT_STRING8 request is answered by a PT_UNICODE value).
    HRESULT Get(const SPropTagArray& tags, std::vector<SPropValue>& out) const;

private:
    std::vector<SPropValue> values_;
};

class MemoryMessage final : public IMessage, public std::enable_shared_from_this<MemoryMessage> {
public:
    explicit MemoryMessage(bool writable = true) : writable_(writable) {}

    PropertyBag& Props() { return props_; }
    const PropertyBag& Props() const { return props_; }
    // A recipient row (PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_RECIPIENT_TYPE...).
    void AddRecipient(SRow row);
    const SRowSet& Recipients() const { return recipients_; }
    // A new attachment with the next attachment number.
    std::shared_ptr<MemoryAttach> AddAttachment();
    const std::vector<std::shared_ptr<MemoryAttach>>& Attachments() const { return attachments_; }

    // Also for the attachments.
    void SetWritable(bool writable);
    // Runs at SaveChanges (writing the message out); its result is returned.
    void OnSave(std::function<HRESULT(MemoryMessage&)> hook) { onSave_ = std::move(hook); }

    HRESULT GetProps(const SPropTagArray& tags, ULONG flags,
                     std::vector<SPropValue>& values) override;
    HRESULT GetPropList(ULONG flags, SPropTagArray& tags) override;
    HRESULT OpenProperty(ULONG tag, const IID& iid, ULONG flags,
                         std::shared_ptr<IUnknown>& out) override;
    HRESULT SetProps(const std::vector<SPropValue>& values) override;
    HRESULT SaveChanges(ULONG flags) override;
    HRESULT GetAttachmentTable(ULONG flags, std::shared_ptr<IMAPITable>& out) override;
    HRESULT OpenAttach(ULONG attachmentNum, const IID* iid, ULONG flags,
                       std::shared_ptr<IAttach>& out) override;
    HRESULT CreateAttach(const IID* iid, ULONG flags, ULONG& attachmentNum,
                         std::shared_ptr<IAttach>& out) override;
    HRESULT GetRecipientTable(ULONG flags, std::shared_ptr<IMAPITable>& out) override;
    HRESULT ModifyRecipients(ULONG flags, const SRowSet& rows) override;

private:
    bool writable_;
    PropertyBag props_;
    SRowSet recipients_;
    std::vector<std::shared_ptr<MemoryAttach>> attachments_;
    ULONG nextAttachNum_ = 0;
    std::function<HRESULT(MemoryMessage&)> onSave_;
};

class MemoryAttach final : public IAttach {
public:
    MemoryAttach(ULONG num, bool writable);

    PropertyBag& Props() { return props_; }
    const PropertyBag& Props() const { return props_; }
    ULONG Number() const { return num_; }
    void SetWritable(bool writable) { writable_ = writable; }

    // PR_ATTACH_DATA_BIN read only when asked for (nullopt: cannot be read).
    void SetDataLoader(std::function<std::optional<std::vector<BYTE>>()> loader);
    // PR_ATTACH_DATA_OBJ as IID_IMessage.
    void SetEmbeddedMessage(std::shared_ptr<IMessage> message);
    std::shared_ptr<IMessage> EmbeddedMessage() const { return embedded_; }
    // PR_ATTACH_DATA_OBJ as IID_IStorage.
    void SetStorage(std::shared_ptr<IStorage> storage);
    std::shared_ptr<IStorage> Storage() const { return storage_; }
    // PR_ATTACH_DATA_OBJ as IID_IStreamDocfile: the bytes of a compound file.
    void SetDocfileBytes(std::vector<BYTE> bytes);

    HRESULT GetProps(const SPropTagArray& tags, ULONG flags,
                     std::vector<SPropValue>& values) override;
    HRESULT GetPropList(ULONG flags, SPropTagArray& tags) override;
    HRESULT OpenProperty(ULONG tag, const IID& iid, ULONG flags,
                         std::shared_ptr<IUnknown>& out) override;
    HRESULT SetProps(const std::vector<SPropValue>& values) override;
    HRESULT SaveChanges(ULONG) override { return writable_ ? S_OK : MAPI_E_NO_ACCESS; }

    // The row of this attachment in the attachment table.
    SRow TableRow() const;

private:
    std::optional<std::vector<BYTE>> LoadData();

    ULONG num_;
    bool writable_;
    PropertyBag props_;
    std::function<std::optional<std::vector<BYTE>>()> loader_;
    std::shared_ptr<IMessage> embedded_;
    std::shared_ptr<IStorage> storage_;
    std::optional<std::vector<BYTE>> docfile_;
};

} // namespace kestrune::mapi
