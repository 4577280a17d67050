/*
 * Keeps a MAPI message entirely in memory: a PropertyBag holds properties keyed by property id, a
 * MemoryMessage adds recipient rows and a list of MemoryAttach objects, and both answer GetProps,
 * OpenProperty and SetProps from their bags. Attachment and recipient tables are built afresh on
 * each request as MemoryTable snapshots, so later changes do not reach a table already handed out.
 * The interface calls that change state check a writable flag, while Props(), AddRecipient and
 * AddAttachment bypass it for code that builds a message. An attachment's bytes can come from a
 * loader that runs only when PR_ATTACH_DATA_BIN is read.
 */
#include "platform/mapi/MemoryMessage.h"

#include "platform/mapi/MemoryTable.h"
#include "platform/mapi/Storage.h"
#include "platform/mapi/Streams.h"

#include <algorithm>

namespace kestrune::mapi {

namespace {

// A stream over the value of a text or binary property.
HRESULT OpenValueStream(const PropertyBag& bag, ULONG tag, std::shared_ptr<IUnknown>& out) {
    // Lookup is by property id only, so a tag of another type still finds the value; an error
    // value counts as absent.
    const SPropValue* v = bag.Find(tag);
    if (!v || v->IsError())
        return MAPI_E_NOT_FOUND;
    // The stored value's type picks the stream contents, not the requested tag's type; a long or
    // any other non-text, non-binary value is refused.
    switch (v->Type()) {
    case PT_BINARY:
        out = MemoryStream::FromBytes(v->bin);
        return S_OK;
    case PT_STRING8:
    case PT_UNICODE:
        out = MemoryStream::FromText(v->text);
        return S_OK;
    default:
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
}

} // namespace

// Matching on PROP_ID means Set never adds a second value for an id already present: setting a
// PT_UNICODE subject replaces a PT_STRING8 one, and the new tag's type wins while the old slot
// keeps its place in the order.
void PropertyBag::Set(SPropValue value) {
    for (auto& v : values_) {
        if (PROP_ID(v.ulPropTag) == PROP_ID(value.ulPropTag)) {
            v = std::move(value);
            return;
        }
    }
    values_.push_back(std::move(value));
}

// Removes every value with the tag's id, whatever its type; an absent id leaves the bag unchanged.
void PropertyBag::Remove(ULONG tag) {
    std::erase_if(values_,
                  [tag](const SPropValue& v) { return PROP_ID(v.ulPropTag) == PROP_ID(tag); });
}

const SPropValue* PropertyBag::Find(ULONG tag) const {
    for (const auto& v : values_)
        if (PROP_ID(v.ulPropTag) == PROP_ID(tag))
            return &v;
    return nullptr;
}

HRESULT PropertyBag::Get(const SPropTagArray& tags, std::vector<SPropValue>& out) const {
    out.clear();
    // An empty tag list means all properties, in stored order, with their stored tags.
    if (tags.empty()) {
        out = values_;
        return S_OK;
    }
    bool missing = false;
    for (ULONG tag : tags) {
        const SPropValue* v = Find(tag);
        const ULONG want = PROP_TYPE(tag);
        // A value fits when the request is PT_UNSPECIFIED, the types match, or the two are the two
        // string types; a PT_STRING8 request finds a stored PT_UNICODE subject, but a PT_LONG
        // request for a string does not.
        const bool fits = v && (want == PT_UNSPECIFIED || v->Type() == want ||
                                (want == PT_STRING8 && v->Type() == PT_UNICODE) ||
                                (want == PT_UNICODE && v->Type() == PT_STRING8));
        if (fits) {
            out.push_back(*v);
            // The answer carries the requested tag, so callers see the type they asked for; under
            // PT_UNSPECIFIED the stored tag and its real type are kept.
            if (want != PT_UNSPECIFIED)
                out.back().ulPropTag = tag;
        } else {
            // A missing or mismatched tag still gets an error slot, so out stays parallel to tags,
            // and the call returns the warning MAPI_W_ERRORS_RETURNED rather than failing.
            out.push_back(MakeError(tag));
            missing = true;
        }
    }
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// ---- MemoryMessage --------------------------------------------------------

void MemoryMessage::AddRecipient(SRow row) {
    recipients_.push_back(std::move(row));
}

void MemoryMessage::SetWritable(bool writable) {
    // Only attachments that exist now are updated; ones added later take writable_ when they are
    // created.
    writable_ = writable;
    for (auto& a : attachments_)
        a->SetWritable(writable);
}

std::shared_ptr<MemoryAttach> MemoryMessage::AddAttachment() {
    // Numbers start at 0 and only grow, and attachments are never removed here, so each number is
    // unique within this message; OpenAttach looks attachments up by it.
    auto attach = std::make_shared<MemoryAttach>(nextAttachNum_++, writable_);
    attachments_.push_back(attach);
    return attach;
}

HRESULT MemoryMessage::GetProps(const SPropTagArray& tags, ULONG, std::vector<SPropValue>& values) {
    return props_.Get(tags, values);
}

HRESULT MemoryMessage::GetPropList(ULONG, SPropTagArray& tags) {
    // Tags come out with their stored types, in the bag's order.
    tags.clear();
    for (const auto& v : props_.All())
        tags.push_back(v.ulPropTag);
    return S_OK;
}

HRESULT MemoryMessage::OpenProperty(ULONG tag, const IID& iid, ULONG flags,
                                    std::shared_ptr<IUnknown>& out) {
    out.reset();
    // Creating a property object is refused even on a writable message.
    if (flags & MAPI_CREATE)
        return MAPI_E_NO_SUPPORT;
    if (iid == IID_IMAPITable) {
        std::shared_ptr<IMAPITable> table;
        HRESULT hr = MAPI_E_NOT_FOUND;
        // Only the two table properties are known; any other tag leaves hr at MAPI_E_NOT_FOUND and
        // out empty.
        if (PROP_ID(tag) == PROP_ID(PR_MESSAGE_ATTACHMENTS))
            hr = GetAttachmentTable(0, table);
        else if (PROP_ID(tag) == PROP_ID(PR_MESSAGE_RECIPIENTS))
            hr = GetRecipientTable(0, table);
        out = table;
        return hr;
    }
    if (iid == IID_IStream)
        return OpenValueStream(props_, tag, out);
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
}

HRESULT MemoryMessage::SetProps(const std::vector<SPropValue>& values) {
    if (!writable_)
        return MAPI_E_NO_ACCESS;
    // Each value replaces any stored value with the same id, even of another type; there is no
    // per-value error, so the call returns S_OK.
    for (const auto& v : values)
        props_.Set(v);
    return S_OK;
}

HRESULT MemoryMessage::SaveChanges(ULONG) {
    if (!writable_)
        return MAPI_E_NO_ACCESS;
    // Without a hook, saving only checks the flag; with one, the hook's result is returned
    // unchanged.
    return onSave_ ? onSave_(*this) : S_OK;
}

HRESULT MemoryMessage::GetAttachmentTable(ULONG, std::shared_ptr<IMAPITable>& out) {
    SRowSet rows;
    // TableRow leaves stored PR_ATTACH_DATA_BIN out of each row, and a loader is never run for the
    // table.
    for (const auto& a : attachments_)
        rows.push_back(a->TableRow());
    // With PR_ATTACH_NUM as the only default column, a reader who sets no columns gets just each
    // attachment's number.
    out = std::make_shared<MemoryTable>(std::move(rows), SPropTagArray{PR_ATTACH_NUM});
    return S_OK;
}

HRESULT MemoryMessage::OpenAttach(ULONG attachmentNum, const IID*, ULONG,
                                  std::shared_ptr<IAttach>& out) {
    out.reset();
    for (const auto& a : attachments_) {
        if (a->Number() == attachmentNum) {
            // The shared attachment object itself is handed out, so changes through it are seen by
            // this message.
            out = a;
            return S_OK;
        }
    }
    return MAPI_E_NOT_FOUND;
}

HRESULT MemoryMessage::CreateAttach(const IID*, ULONG, ULONG& attachmentNum,
                                    std::shared_ptr<IAttach>& out) {
    out.reset();
    if (!writable_)
        return MAPI_E_NO_ACCESS;
    // The writable check is made here because AddAttachment itself does not check the flag.
    auto a = AddAttachment();
    attachmentNum = a->Number();
    out = a;
    return S_OK;
}

HRESULT MemoryMessage::GetRecipientTable(ULONG, std::shared_ptr<IMAPITable>& out) {
    SRowSet rows;
    // PR_ROWID is the recipient's position when the table is built: the first gets 0, the third 2;
    // it is added to a copy, so recipients_ never stores it.
    LONG id = 0;
    for (const auto& r : recipients_) {
        SRow row = r;
        row.push_back(MakeLong(PR_ROWID, id++));
        rows.push_back(std::move(row));
    }
    // No default columns: each row is returned with all its properties.
    out = std::make_shared<MemoryTable>(std::move(rows), SPropTagArray{});
    return S_OK;
}

HRESULT MemoryMessage::ModifyRecipients(ULONG flags, const SRowSet& rows) {
    if (!writable_)
        return MAPI_E_NO_ACCESS;
    // Only adding is handled; flags without MODRECIP_ADD return MAPI_E_NO_SUPPORT, and rows are
    // appended as given, without a duplicate check.
    if (!(flags & MODRECIP_ADD))
        return MAPI_E_NO_SUPPORT;
    for (const auto& r : rows)
        recipients_.push_back(r);
    return S_OK;
}

// ---- MemoryAttach ---------------------------------------------------------

MemoryAttach::MemoryAttach(ULONG num, bool writable) : num_(num), writable_(writable) {
    // Storing the number as PR_ATTACH_NUM lets GetProps and the table row show it.
    props_.Set(MakeLong(PR_ATTACH_NUM, num));
}

void MemoryAttach::SetDataLoader(std::function<std::optional<std::vector<BYTE>>()> loader) {
    loader_ = std::move(loader);
}

void MemoryAttach::SetEmbeddedMessage(std::shared_ptr<IMessage> message) {
    embedded_ = std::move(message);
}

void MemoryAttach::SetStorage(std::shared_ptr<IStorage> storage) {
    storage_ = std::move(storage);
}

void MemoryAttach::SetDocfileBytes(std::vector<BYTE> bytes) {
    docfile_ = std::move(bytes);
}

std::optional<std::vector<BYTE>> MemoryAttach::LoadData() {
    // A stored PR_ATTACH_DATA_BIN wins over the loader; the loader runs again on each call and its
    // result is not kept.
    if (const SPropValue* v = props_.Find(PR_ATTACH_DATA_BIN); v && v->Type() == PT_BINARY)
        return v->bin;
    if (loader_)
        return loader_();
    return std::nullopt;
}

SRow MemoryAttach::TableRow() const {
    SRow row;
    for (const auto& v : props_.All())
        if (v.ulPropTag != PR_ATTACH_DATA_BIN)
            row.push_back(v);
    return row;
}

HRESULT MemoryAttach::GetProps(const SPropTagArray& tags, ULONG, std::vector<SPropValue>& values) {
    // An empty tag list asks for everything, so it counts as wanting the data too.
    const bool wantsData =
        tags.empty() || std::find(tags.begin(), tags.end(), PR_ATTACH_DATA_BIN) != tags.end();
    // No data requested, no loader, or data already stored: the bag answers directly.
    if (!wantsData || !loader_ || props_.Find(PR_ATTACH_DATA_BIN))
        return props_.Get(tags, values);
    // Loaded bytes go into a copy of the bag, so props_ never keeps them; if the loader returns
    // nullopt, a requested PR_ATTACH_DATA_BIN gets an error slot.
    PropertyBag withData = props_;
    if (auto data = LoadData())
        withData.Set(MakeBinary(PR_ATTACH_DATA_BIN, std::move(*data)));
    return withData.Get(tags, values);
}

HRESULT MemoryAttach::GetPropList(ULONG, SPropTagArray& tags) {
    tags.clear();
    for (const auto& v : props_.All())
        tags.push_back(v.ulPropTag);
    // The data tag is listed whenever a loader could supply it, even though the loader may fail
    // when it is read.
    if (loader_ && !props_.Find(PR_ATTACH_DATA_BIN))
        tags.push_back(PR_ATTACH_DATA_BIN);
    return S_OK;
}

HRESULT MemoryAttach::OpenProperty(ULONG tag, const IID& iid, ULONG flags,
                                   std::shared_ptr<IUnknown>& out) {
    out.reset();
    const bool create = (flags & MAPI_CREATE) != 0;
    // Write access is checked before the tag, so a read-only attachment refuses any create, even
    // one it would not support.
    if (create && !writable_)
        return MAPI_E_NO_ACCESS;
    if (tag == PR_ATTACH_DATA_OBJ) {
        if (iid == IID_IMessage) {
            // Creating replaces any earlier embedded message with a new, empty, writable one.
            if (create)
                embedded_ = std::make_shared<MemoryMessage>(true);
            if (!embedded_)
                return MAPI_E_NOT_FOUND;
            out = embedded_;
            return S_OK;
        }
        if (iid == IID_IStorage) {
            if (create)
                storage_ = std::make_shared<MemoryStorage>();
            // Docfile bytes are parsed only on the first storage request and the result is kept,
            // so later opens return the same storage; a failed parse leaves storage_ empty,
            // returns MAPI_E_NOT_FOUND and is tried again next time.
            if (!storage_ && docfile_) {
                std::shared_ptr<IStorage> parsed;
                if (SUCCEEDED(StgOpenStorageOnBytes(*docfile_, parsed)))
                    storage_ = parsed;
            }
            if (!storage_)
                return MAPI_E_NOT_FOUND;
            out = storage_;
            return S_OK;
        }
        if (iid == IID_IStreamDocfile) {
            if (!docfile_)
                return MAPI_E_INTERFACE_NOT_SUPPORTED;
            // The raw compound-file bytes are served as a stream without being parsed.
            out = MemoryStream::FromBytes(*docfile_);
            return S_OK;
        }
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    if (create)
        return MAPI_E_NO_SUPPORT;
    if (iid != IID_IStream)
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    if (tag == PR_ATTACH_DATA_BIN) {
        // A stream over the data runs the loader, just as GetProps does.
        auto data = LoadData();
        if (!data)
            return MAPI_E_NOT_FOUND;
        out = MemoryStream::FromBytes(std::move(*data));
        return S_OK;
    }
    return OpenValueStream(props_, tag, out);
}

HRESULT MemoryAttach::SetProps(const std::vector<SPropValue>& values) {
    if (!writable_)
        return MAPI_E_NO_ACCESS;
    for (const auto& v : values)
        if (v.ulPropTag != PR_ATTACH_NUM)
            props_.Set(v);
    return S_OK;
}

} // namespace kestrune::mapi
