/*
 * Turns a message into a storage laid out as a .msg file when a message opened with OpenIMsgOnIStg
 * is saved. WriteMessage collects the message's properties, recipient rows and attachments; each
 * recipient and attachment gets its own substorage, and WriteProperties writes a fixed-size entry
 * per property into one properties stream plus a separate stream for each text or binary value.
 * WriteAttachment calls WriteMessage again with embedded set for an attached message, so that
 * nested message gets no store support mask, no named-property storage and a shorter header. The
 * save callback holds the target storage only weakly.
 */
#include "platform/mapi/MsgStorage.h"

#include "platform/mapi/CompressedRtf.h"
#include "platform/mapi/HtmlText.h"
#include "platform/mapi/MemoryMessage.h"
#include "platform/mapi/RtfText.h"
#include "platform/win/Utf.h"

#include <cstdio>

namespace kestrune::mapi {

namespace {

// Attribute field written into every property entry.
constexpr ULONG kPropAttrReadWrite = 0x00000006;
// Size field of an entry whose value lives in a substorage rather than in a stream.
constexpr std::uint32_t kObjectSize = 0xFFFFFFFF;

// Holds no state; a session only has to exist so that OpenIMsgOnIStg accepts it.
class MsgSession final : public IMsgSession {};

// Appends the low `bytes` bytes of v, lowest first; for example PutLe(out, 0x1234, 2) appends 0x34
// then 0x12.
void PutLe(std::vector<BYTE>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// Eight upper-case hex digits, zero-padded: 0x3701000D gives "3701000D", and 5 gives "00000005",
// which numbers the recipient and attachment storages.
std::string Hex8(ULONG v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// Creates or replaces the stream; empty bytes still leave an empty, committed stream.
HRESULT WriteStream(IStorage& storage, const std::string& name, const std::vector<BYTE>& bytes) {
    std::shared_ptr<IStream> stream;
    HRESULT hr = storage.CreateStream(name, STGM_CREATE | STGM_READWRITE, stream);
    if (SUCCEEDED(hr) && !bytes.empty())
        hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    if (SUCCEEDED(hr))
        hr = stream->Commit(STGC_DEFAULT);
    return hr;
}

// The property stream (header plus 16-byte entries) and the value streams.
HRESULT WriteProperties(IStorage& storage, const std::vector<SPropValue>& props,
                        std::vector<BYTE> stream, const std::vector<ULONG>& objectTags) {
    // Error, null, object and unspecified values get no entry at all; object entries come only
    // from objectTags.
    for (const auto& v : props) {
        ULONG type = v.Type();
        if (type == PT_ERROR || type == PT_NULL || type == PT_OBJECT || type == PT_UNSPECIFIED)
            continue;
        // 8-bit strings are stored as Unicode, and the changed type goes into both the entry tag
        // and the stream name so that they agree.
        if (type == PT_STRING8)
            type = PT_UNICODE;
        const ULONG tag = CHANGE_PROP_TYPE(v.ulPropTag, type);
        PutLe(stream, tag, 4);
        PutLe(stream, kPropAttrReadWrite, 4);
        switch (type) {
        case PT_UNICODE: {
            const std::vector<BYTE> bytes = ToUtf16LeBytes(Utf8ToUtf16Lossy(v.text), false);
            // The size field counts two bytes more than the stream holds.
            PutLe(stream, bytes.size() + 2, 4);
            PutLe(stream, 0, 4);
            if (HRESULT hr = WriteStream(storage, "__substg1.0_" + Hex8(tag), bytes); FAILED(hr))
                return hr;
            break;
        }
        case PT_BINARY:
            PutLe(stream, v.bin.size(), 4);
            PutLe(stream, 0, 4);
            if (HRESULT hr = WriteStream(storage, "__substg1.0_" + Hex8(tag), v.bin); FAILED(hr))
                return hr;
            break;
        case PT_I2:
            // Fixed-size values fill the 8-byte value field. The mask keeps a negative PT_I2 from
            // spilling into the upper bytes: -1 is written as FF FF followed by six zero bytes.
            PutLe(stream, static_cast<std::uint64_t>(v.num) & 0xFFFF, 8);
            break;
        case PT_LONG:
        case PT_BOOLEAN:
            PutLe(stream, static_cast<std::uint64_t>(v.num) & 0xFFFFFFFF, 8);
            break;
        default: // PT_I8, PT_SYSTIME and other 8-byte values
            PutLe(stream, static_cast<std::uint64_t>(v.num), 8);
            break;
        }
    }
    // Each object entry only marks that the value sits in a substorage the caller has already
    // written.
    for (ULONG tag : objectTags) {
        PutLe(stream, tag, 4);
        PutLe(stream, kPropAttrReadWrite, 4);
        PutLe(stream, kObjectSize, 4);
        PutLe(stream, 0, 4);
    }
    // The caller's header comes first in `stream`, followed by all entries in the order they were
    // appended.
    return WriteStream(storage, "__properties_version1.0", stream);
}

// A plain-text body for a message that has only an RTF or HTML body.
void KeepBodyInStep(std::vector<SPropValue>& props) {
    // A non-error body of any string type means the message already has one.
    for (const auto& v : props)
        if (PROP_ID(v.ulPropTag) == PROP_ID(PR_BODY) && !v.IsError())
            return;
    std::optional<std::string> text;
    if (const SPropValue* rtf = FindProp(props, PR_RTF_COMPRESSED)) {
        // RTF is tried first; HTML is used only when there is no RTF or it does not decompress.
        // With neither, no body is added.
        if (auto raw = DecompressRtf(rtf->bin))
            text = RtfToText(*raw);
    }
    if (!text) {
        if (const SPropValue* html = FindProp(props, PR_HTML))
            text = HtmlToText(std::string(html->bin.begin(), html->bin.end()));
    }
    if (text)
        props.push_back(MakeString(PR_BODY_W, std::move(*text)));
}

// Declared ahead because WriteAttachment and WriteMessage call each other for attached messages.
HRESULT WriteMessage(IMessage& message, IStorage& storage, bool embedded);

HRESULT WriteAttachment(IAttach& attach, ULONG index, IStorage& storage) {
    std::vector<SPropValue> props;
    HRESULT hr = attach.GetProps({}, MAPI_UNICODE, props);
    if (FAILED(hr))
        return hr;
    // The attachment is renumbered to its position among the attachments actually written,
    // matching its storage name.
    std::erase_if(props, [](const SPropValue& v) { return v.ulPropTag == PR_ATTACH_NUM; });
    props.push_back(MakeLong(PR_ATTACH_NUM, index));
    // An attachment without a method is treated as attached by value.
    ULONG method = ATTACH_BY_VALUE;
    if (const auto* m = FindProp(props, PR_ATTACH_METHOD))
        method = static_cast<ULONG>(m->num);

    std::vector<ULONG> objects;
    std::shared_ptr<IUnknown> object;
    // If the object cannot be opened, the attachment is written with its properties only and no
    // object entry.
    if (method == ATTACH_EMBEDDED_MSG &&
        SUCCEEDED(attach.OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, 0, object))) {
        auto inner = As<IMessage>(object);
        std::shared_ptr<IStorage> sub;
        hr = storage.CreateStorage("__substg1.0_3701000D", STGM_CREATE | STGM_READWRITE, sub);
        if (SUCCEEDED(hr) && inner)
            hr = WriteMessage(*inner, *sub, true);
        if (FAILED(hr))
            return hr;
        objects.push_back(PR_ATTACH_DATA_OBJ);
    } else if (method == ATTACH_OLE &&
               SUCCEEDED(attach.OpenProperty(PR_ATTACH_DATA_OBJ, IID_IStorage, 0, object))) {
        auto inner = As<IStorage>(object);
        std::shared_ptr<IStorage> sub;
        hr = storage.CreateStorage("__substg1.0_3701000D", STGM_CREATE | STGM_READWRITE, sub);
        if (SUCCEEDED(hr) && inner)
            hr = inner->CopyTo(*sub);
        if (FAILED(hr))
            return hr;
        objects.push_back(PR_ATTACH_DATA_OBJ);
    }
    // Attachment and recipient property streams start with an 8-byte zero header.
    return WriteProperties(storage, props, std::vector<BYTE>(8, 0), objects);
}

HRESULT WriteMessage(IMessage& message, IStorage& storage, bool embedded) {
    std::vector<SPropValue> props;
    HRESULT hr = message.GetProps({}, MAPI_UNICODE, props);
    if (FAILED(hr))
        return hr;
    // The entry id is dropped, as is any store support mask; the mask is added back only for the
    // outermost message.
    std::erase_if(props, [](const SPropValue& v) {
        return v.ulPropTag == PR_ENTRYID || PROP_ID(v.ulPropTag) == PROP_ID(PR_STORE_SUPPORT_MASK);
    });
    if (!FindProp(props, PR_MESSAGE_CLASS))
        props.push_back(MakeString(PR_MESSAGE_CLASS, "IPM.Note"));
    if (!embedded)
        props.push_back(MakeLong(PR_STORE_SUPPORT_MASK, STORE_UNICODE_OK));
    // Runs after the filtering so that the added body is written like any other property.
    KeepBodyInStep(props);

    SRowSet recipients;
    std::shared_ptr<IMAPITable> table;
    // A message without a recipient table has no recipients, but a failed query aborts the save.
    if (SUCCEEDED(message.GetRecipientTable(MAPI_UNICODE, table))) {
        hr = HrQueryAllRows(*table, {}, recipients);
        if (FAILED(hr))
            return hr;
    }
    SRowSet attachRows;
    if (SUCCEEDED(message.GetAttachmentTable(MAPI_UNICODE, table))) {
        // Only the attachment number is asked for, so row[0] is expected to be it.
        hr = HrQueryAllRows(*table, {PR_ATTACH_NUM}, attachRows);
        if (FAILED(hr))
            return hr;
    }

    for (ULONG i = 0; i < recipients.size(); ++i) {
        std::vector<SPropValue> row = recipients[i];
        std::erase_if(row, [](const SPropValue& v) { return v.ulPropTag == PR_ROWID; });
        // Row ids are renumbered 0 to n-1 to match the "#<n>" storage names.
        row.push_back(MakeLong(PR_ROWID, i));
        std::shared_ptr<IStorage> sub;
        hr = storage.CreateStorage("__recip_version1.0_#" + Hex8(i), STGM_CREATE | STGM_READWRITE,
                                   sub);
        if (SUCCEEDED(hr))
            hr = WriteProperties(*sub, row, std::vector<BYTE>(8, 0), {});
        if (FAILED(hr))
            return hr;
    }
    ULONG written = 0;
    // Rows without a number, or whose attachment does not open, are skipped without using up a
    // number, so the written attachments stay numbered without gaps.
    for (const auto& row : attachRows) {
        if (row.empty() || row[0].ulPropTag != PR_ATTACH_NUM)
            continue;
        std::shared_ptr<IAttach> attach;
        if (FAILED(message.OpenAttach(static_cast<ULONG>(row[0].num), nullptr, 0, attach)))
            continue;
        std::shared_ptr<IStorage> sub;
        hr = storage.CreateStorage("__attach_version1.0_#" + Hex8(written),
                                   STGM_CREATE | STGM_READWRITE, sub);
        if (SUCCEEDED(hr))
            hr = WriteAttachment(*attach, written, *sub);
        if (FAILED(hr))
            return hr;
        ++written;
    }

    // Only the outermost message gets the named-property storage with its three empty streams.
    if (!embedded) {
        std::shared_ptr<IStorage> names;
        hr = storage.CreateStorage("__nameid_version1.0", STGM_CREATE | STGM_READWRITE, names);
        for (const char* s :
             {"__substg1.0_00020102", "__substg1.0_00030102", "__substg1.0_00040102"})
            if (SUCCEEDED(hr))
                hr = WriteStream(*names, s, {});
        if (FAILED(hr))
            return hr;
    }

    // Header: 8 zero bytes, then the next recipient id, the next attachment id, the recipient
    // count and the attachment count. The outermost message gets 8 more zero bytes, giving 32
    // bytes against 24 for an attached message.
    std::vector<BYTE> header(8, 0);
    const auto nRecip = static_cast<std::uint32_t>(recipients.size());
    PutLe(header, nRecip, 4);  // next recipient id
    PutLe(header, written, 4); // next attachment id
    PutLe(header, nRecip, 4);
    PutLe(header, written, 4);
    if (!embedded)
        PutLe(header, 0, 8);
    return WriteProperties(storage, props, std::move(header), {});
}

} // namespace

HRESULT OpenIMsgSession(std::shared_ptr<IMsgSession>& out) {
    out = std::make_shared<MsgSession>();
    return S_OK;
}

// Only drops the caller's reference; messages opened in the session do not hold on to it.
void CloseIMsgSession(std::shared_ptr<IMsgSession>& session) {
    session.reset();
}

HRESULT OpenIMsgOnIStg(const std::shared_ptr<IMsgSession>& session,
                       const std::shared_ptr<IStorage>& storage, std::shared_ptr<IMessage>& out) {
    // Cleared first so that a failed call leaves out empty.
    out.reset();
    if (!session || !storage)
        return MAPI_E_INVALID_PARAMETER;
    auto message = std::make_shared<MemoryMessage>(true);
    // The message does not keep the storage alive; if the caller has released it, saving fails
    // with MAPI_E_CALL_FAILED.
    std::weak_ptr<IStorage> weak = storage;
    message->OnSave([weak](MemoryMessage& m) -> HRESULT {
        auto target = weak.lock();
        if (!target)
            return MAPI_E_CALL_FAILED;
        return WriteMessage(m, *target, false);
    });
    out = message;
    return S_OK;
}

} // namespace kestrune::mapi
