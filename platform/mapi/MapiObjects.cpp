/*
 * Holds the non-virtual copy and table helpers of the store objects, all written against their
 * virtual methods. A message copy moves the properties first, then the recipients, then each
 * attachment with its embedded object onto another message. It reads the recipient and attachment
 * tables with HrQueryAllRows and copies an OLE attachment's storage with IStorage::CopyTo, which
 * in turn copies each stream with IStream::CopyTo.
 */
#include "platform/mapi/MapiObjects.h"

#include <algorithm>

namespace kestrune::mapi {

namespace {

// The size of the stack buffer in a stream copy and the most any single Read is asked for.
constexpr ULONG kCopyChunk = 4096;

// Matches by property id only, so excluding PR_BODY_A (0x1000001E) also excludes PR_BODY
// (0x1000001F).
bool Excluded(const SPropTagArray& excluded, ULONG tag) {
    return std::any_of(excluded.begin(), excluded.end(),
                       [tag](ULONG e) { return PROP_ID(e) == PROP_ID(tag); });
}

// The values worth copying: no errors, no objects, no entry id (it names the
// source, not the copy).
std::vector<SPropValue> CopyableProps(std::vector<SPropValue> values, const SPropTagArray& excluded,
                                      std::initializer_list<ULONG> alsoSkip) {
    // Moves each kept value out of the by-value copy. excluded matches ids, while alsoSkip matches
    // whole tags.
    std::vector<SPropValue> out;
    for (auto& v : values) {
        const ULONG type = v.Type();
        if (type == PT_ERROR || type == PT_OBJECT || type == PT_NULL || v.ulPropTag == PR_ENTRYID ||
            Excluded(excluded, v.ulPropTag))
            continue;
        if (std::find(alsoSkip.begin(), alsoSkip.end(), v.ulPropTag) != alsoSkip.end())
            continue;
        out.push_back(std::move(v));
    }
    return out;
}

// A source object that cannot be opened counts as nothing to copy and gives S_OK. By-value data is
// a PT_BINARY property and has already been copied by SetProps.
HRESULT CopyAttachmentObject(IAttach& src, ULONG method, IAttach& dst) {
    std::shared_ptr<IUnknown> srcObj;
    std::shared_ptr<IUnknown> dstObj;
    if (method == ATTACH_EMBEDDED_MSG) {
        if (FAILED(src.OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, 0, srcObj)))
            return S_OK; // nothing to copy
        HRESULT hr =
            dst.OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, MAPI_CREATE | MAPI_MODIFY, dstObj);
        if (FAILED(hr))
            return hr;
        auto srcMsg = As<IMessage>(srcObj);
        auto dstMsg = As<IMessage>(dstObj);
        if (!srcMsg || !dstMsg)
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        // Copies the embedded message with no exclusions and saves it; the attachment that holds
        // it is saved later by the caller.
        hr = srcMsg->CopyTo({}, {}, IID_IMessage, *dstMsg, 0);
        if (FAILED(hr))
            return hr;
        return dstMsg->SaveChanges(0);
    }
    if (method == ATTACH_OLE) {
        if (FAILED(src.OpenProperty(PR_ATTACH_DATA_OBJ, IID_IStorage, 0, srcObj)))
            return S_OK;
        HRESULT hr =
            dst.OpenProperty(PR_ATTACH_DATA_OBJ, IID_IStorage, MAPI_CREATE | MAPI_MODIFY, dstObj);
        if (FAILED(hr))
            return hr;
        auto srcStg = As<IStorage>(srcObj);
        auto dstStg = As<IStorage>(dstObj);
        if (!srcStg || !dstStg)
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        // Only the children of the destination storage are committed inside IStorage::CopyTo; the
        // top storage is not committed here.
        return srcStg->CopyTo(*dstStg);
    }
    return S_OK;
}

} // namespace

// Stops at cb bytes, at the end of the stream (Read gives 0), or at a failure; a short write
// becomes STG_E_WRITEFAULT. With cb 10000 it reads 4096, 4096 and 1808 bytes. Success codes other
// than S_OK come back as S_OK, and *read and *written are set even on failure.
HRESULT IStream::CopyTo(IStream& dest, std::uint64_t cb, std::uint64_t* read,
                        std::uint64_t* written) {
    std::uint64_t totalRead = 0;
    std::uint64_t totalWritten = 0;
    BYTE buffer[kCopyChunk];
    HRESULT hr = S_OK;
    while (totalRead < cb) {
        const ULONG want = static_cast<ULONG>(std::min<std::uint64_t>(kCopyChunk, cb - totalRead));
        ULONG got = 0;
        hr = Read(buffer, want, &got);
        if (FAILED(hr) || got == 0)
            break;
        totalRead += got;
        ULONG put = 0;
        hr = dest.Write(buffer, got, &put);
        // Counted before the failure check, so *written includes a partial write.
        totalWritten += put;
        if (FAILED(hr))
            break;
        if (put != got) {
            hr = STG_E_WRITEFAULT;
            break;
        }
    }
    if (read)
        *read = totalRead;
    if (written)
        *written = totalWritten;
    return FAILED(hr) ? hr : S_OK;
}

// Sets the class first, then copies each element. Streams are copied up to their listed size, and
// sub-storages recursively. The first failure returns at once and leaves the elements copied so
// far in dest.
HRESULT IStorage::CopyTo(IStorage& dest) {
    STATSTG self;
    HRESULT hr = Stat(self);
    if (FAILED(hr))
        return hr;
    hr = dest.SetClass(self.clsid);
    if (FAILED(hr))
        return hr;
    std::vector<STATSTG> elements;
    hr = EnumElements(elements);
    if (FAILED(hr))
        return hr;
    for (const auto& e : elements) {
        if (e.type == STGTY_STREAM) {
            std::shared_ptr<IStream> in;
            std::shared_ptr<IStream> out;
            hr = OpenStream(e.name, STGM_READ, in);
            if (SUCCEEDED(hr))
                hr = dest.CreateStream(e.name, STGM_CREATE | STGM_READWRITE, out);
            if (SUCCEEDED(hr))
                hr = in->CopyTo(*out, e.size, nullptr, nullptr);
            if (SUCCEEDED(hr))
                hr = out->Commit(STGC_DEFAULT);
        } else {
            std::shared_ptr<IStorage> in;
            std::shared_ptr<IStorage> out;
            hr = OpenStorage(e.name, STGM_READ, in);
            if (SUCCEEDED(hr))
                hr = dest.CreateStorage(e.name, STGM_CREATE | STGM_READWRITE, out);
            if (SUCCEEDED(hr))
                hr = in->CopyTo(*out);
            if (SUCCEEDED(hr))
                hr = out->Commit(STGC_DEFAULT);
        }
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Reads 100 rows at a time until an empty batch comes back. On a failed read it clears rows, so a
// caller never gets part of a table.
HRESULT HrQueryAllRows(IMAPITable& table, const SPropTagArray& columns, SRowSet& rows) {
    rows.clear();
    HRESULT hr = table.SetColumns(columns, 0);
    if (FAILED(hr))
        return hr;
    hr = table.SeekToBeginning();
    if (FAILED(hr))
        return hr;
    for (;;) {
        SRowSet batch;
        hr = table.QueryRows(100, 0, batch);
        if (FAILED(hr)) {
            rows.clear();
            return hr;
        }
        if (batch.empty())
            return S_OK;
        for (auto& r : batch)
            rows.push_back(std::move(r));
    }
}

HRESULT IMessage::CopyTo(const std::vector<IID>& excludedInterfaces,
                         const SPropTagArray& excludedProps, const IID& destInterface,
                         IUnknown& dest, ULONG /*flags*/) {
    // dest must be an IMessage and destInterface must be IID_IMessage; otherwise nothing is
    // written.
    auto* dst = dynamic_cast<IMessage*>(&dest);
    if (!dst || !(destInterface == IID_IMessage))
        return MAPI_E_INTERFACE_NOT_SUPPORTED;

    std::vector<SPropValue> values;
    // MAPI_W_ERRORS_RETURNED passes this check; the error values it brings are then dropped by
    // CopyableProps.
    HRESULT hr = GetProps({}, MAPI_UNICODE, values);
    if (FAILED(hr))
        return hr;
    hr = dst->SetProps(CopyableProps(std::move(values), excludedProps, {}));
    if (FAILED(hr))
        return hr;

    if (!Excluded(excludedProps, PR_MESSAGE_RECIPIENTS)) {
        std::shared_ptr<IMAPITable> recipients;
        // A message with no recipient table is copied without recipients and without an error.
        if (SUCCEEDED(GetRecipientTable(MAPI_UNICODE, recipients))) {
            SRowSet rows;
            hr = HrQueryAllRows(*recipients, {}, rows);
            if (FAILED(hr))
                return hr;
            for (auto& row : rows)
                row = CopyableProps(std::move(row), {}, {PR_ROWID});
            if (!rows.empty()) {
                hr = dst->ModifyRecipients(MODRECIP_ADD, rows);
                if (FAILED(hr))
                    return hr;
            }
        }
    }

    // Attachments can be left out either by the PR_MESSAGE_ATTACHMENTS id or by IID_IAttachment
    // among the excluded interfaces.
    const bool skipAttachments = Excluded(excludedProps, PR_MESSAGE_ATTACHMENTS) ||
                                 std::find(excludedInterfaces.begin(), excludedInterfaces.end(),
                                           IID_IAttachment) != excludedInterfaces.end();
    if (skipAttachments)
        return S_OK;
    std::shared_ptr<IMAPITable> attachments;
    if (FAILED(GetAttachmentTable(MAPI_UNICODE, attachments)))
        return S_OK;
    SRowSet rows;
    hr = HrQueryAllRows(*attachments, {PR_ATTACH_NUM}, rows);
    if (FAILED(hr))
        return hr;
    for (const auto& row : rows) {
        // A row whose first column is not PR_ATTACH_NUM, such as an error value, ends the loop,
        // and the later attachments are not copied.
        if (row.empty() || row[0].ulPropTag != PR_ATTACH_NUM)
            break;
        std::shared_ptr<IAttach> src;
        // An attachment that cannot be opened is skipped, and the rest are still copied.
        if (FAILED(OpenAttach(static_cast<ULONG>(row[0].num), nullptr, MAPI_BEST_ACCESS, src)))
            continue;
        std::vector<SPropValue> props;
        hr = src->GetProps({}, MAPI_UNICODE, props);
        if (FAILED(hr))
            return hr;
        ULONG method = ATTACH_BY_VALUE;
        if (const auto* m = FindProp(props, PR_ATTACH_METHOD))
            method = static_cast<ULONG>(m->num);
        ULONG num = 0;
        std::shared_ptr<IAttach> out;
        // The new attachment gets its own number in num, so the source's PR_ATTACH_NUM is left out
        // of SetProps.
        hr = dst->CreateAttach(nullptr, 0, num, out);
        if (FAILED(hr))
            return hr;
        // Properties, then the embedded object, then SaveChanges. The first failure returns and
        // leaves that attachment unsaved.
        hr = out->SetProps(CopyableProps(std::move(props), {}, {PR_ATTACH_NUM}));
        if (SUCCEEDED(hr))
            hr = CopyAttachmentObject(*src, method, *out);
        if (SUCCEEDED(hr))
            hr = out->SaveChanges(0);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

} // namespace kestrune::mapi
