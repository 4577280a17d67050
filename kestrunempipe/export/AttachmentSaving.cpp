/*
 * Saves a MAPI message's attachments into a local folder in two ways. The fast way walks the
 * attachment table one row at a time and copies each attachment's data under its base name. At the
 * first attachment with an unusable name or a failed save, it drops its table reference and hands
 * everything to the thorough way. The thorough way reads the whole table, and SaveAttachment
 * dispatches each attachment by its attach method to a stream copy, an OLE copy or a .msg file.
 * One AttachmentNameSet per pass keeps names unique in the folder and leaves the reserved text
 * file name free.
 */
#include "kestrunempipe/export/AttachmentSaving.h"

#include "kestrunempipe/export/LocalFiles.h"
#include "kestrunempipe/export/MsgFile.h"
#include "platform/mapi/Storage.h"
#include "platform/mapi/Streams.h"
#include "platform/win/Utf.h"

#include <exception>

namespace kestrune::mpipe {

using namespace mapi;

namespace {

constexpr char kUnnamedFastWay[] = "Attachment.dat";
constexpr char kUnnamedThoroughWay[] = "Unknown";
// The name is cut before ".msg" is added, so before any numbering an embedded mail's file name has
// at most 39 units.
constexpr std::size_t kMsgNameUnits = 35;

// An empty folder gives a name that starts with a backslash.
std::string Join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        return folder + name;
    return folder + "\\" + name;
}

// Creates or truncates the file, then copies the stream's whole size, as Stat reports it, in one
// CopyTo.
HRESULT CopyStreamToFile(IStream& data, const std::string& path) {
    std::shared_ptr<IStream> file;
    HRESULT hr = OpenStreamOnFile(path, STGM_CREATE | STGM_READWRITE, file);
    if (FAILED(hr))
        return hr;
    STATSTG stat;
    hr = data.Stat(stat);
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    if (SUCCEEDED(hr))
        hr = data.CopyTo(*file, stat.size, &read, &written);
    // Example: 1000 bytes reported but only 600 written fails with STG_E_READFAULT, so nothing is
    // committed.
    if (SUCCEEDED(hr) && (read != stat.size || written != stat.size))
        hr = STG_E_READFAULT;
    // Without a commit the file stream removes what it wrote.
    if (SUCCEEDED(hr))
        hr = file->Commit(STGC_DEFAULT);
    return hr;
}

} // namespace

// Only the two string types can pass; asking for any other type gives false.
bool IsNonEmptyStringProp(const SPropValue& value, ULONG type) {
    return value.Type() == type && (type == PT_STRING8 || type == PT_UNICODE) &&
           !value.text.empty();
}

bool SaveMessageAttachments(CMAPIMessage& message, const std::string& folder, int position,
                            const std::string& reservedName) {
    try {
        const auto& msg = message.Message();
        if (!msg)
            return false;
        std::shared_ptr<IMAPITable> table;
        if (FAILED(msg->GetAttachmentTable(0, table)) || !table)
            return false;
        CreateLocalDirectory(folder); // an existing folder is fine
        if (FAILED(table->SetColumns(
                {PR_ATTACH_NUM, PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_FILENAME_W}, 0)))
            return false;

        AttachmentNameSet names = AttachmentNameSet::ForFolder(folder);
        names.Reserve(reservedName);
        bool saved = false;
        // Rows before position are still fetched so that the cursor moves on to the wanted one.
        for (int row = 0;; ++row) {
            SRowSet rows;
            if (FAILED(table->QueryRows(1, 0, rows)) || rows.empty())
                break;
            if (position >= 0 && row < position)
                continue;
            const SRow& r = rows[0];
            std::shared_ptr<IAttach> attach;
            // A row of another shape, or an attachment that will not open, is passed over and does
            // not lead to the thorough way.
            if (r.size() == 3 && r[0].ulPropTag == PR_ATTACH_NUM &&
                SUCCEEDED(msg->OpenAttach(static_cast<ULONG>(r[0].num), nullptr, 0, attach))) {
                // The long file name comes first, then the short file name, then the fast way's
                // fallback.
                std::string name = kUnnamedFastWay;
                if (IsNonEmptyStringProp(r[1], PT_UNICODE))
                    name = r[1].text;
                else if (IsNonEmptyStringProp(r[2], PT_UNICODE))
                    name = r[2].text;
                // Only the base name is used, and one Windows refuses fails
                // the save like its file would.
                const auto base = AttachmentBaseName(name);
                // Both references are dropped before the thorough way opens the table again. That
                // way saves every attachment, even those already saved and even when position
                // named only one.
                if (!base ||
                    !CMAPIMessage::SaveAttachment(*attach, Join(folder, names.Claim(*base)))) {
                    attach.reset();
                    table.reset();
                    return SUCCEEDED(SaveAllAttachments(msg.get(), folder, reservedName));
                }
                saved = true;
            }
            if (position >= 0)
                break;
        }
        // False when no row gave an attachment, such as with an empty table or a position past the
        // last row.
        return saved;
    } catch (const std::exception&) {
        return false;
    }
}

HRESULT SaveAllAttachments(IMessage* message, const std::string& folder,
                           const std::string& reservedName) {
    if (!message)
        return E_INVALIDARG;
    std::vector<SPropValue> has;
    // A missing PR_HASATTACH, an error value or a zero one means there is nothing to save.
    if (FAILED(message->GetProps({PR_HASATTACH}, 0, has)) || has.size() != 1 || has[0].IsError() ||
        has[0].num == 0)
        return S_OK;
    std::shared_ptr<IUnknown> object;
    HRESULT hr = message->OpenProperty(PR_MESSAGE_ATTACHMENTS, IID_IMAPITable, 0, object);
    if (FAILED(hr))
        return hr;
    auto table = As<IMAPITable>(object);
    if (!table)
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    SRowSet rows;
    hr = HrQueryAllRows(*table, {PR_ATTACH_NUM}, rows);
    if (FAILED(hr))
        return hr;
    AttachmentNameSet names = AttachmentNameSet::ForFolder(folder);
    names.Reserve(reservedName);
    for (const auto& row : rows) {
        // The first row without an attachment number ends the loop.
        if (row.empty() || row[0].ulPropTag != PR_ATTACH_NUM)
            break;
        std::shared_ptr<IAttach> attach;
        // Each attachment's own result is dropped, so one failure does not stop the rest.
        if (SUCCEEDED(message->OpenAttach(static_cast<ULONG>(row[0].num), nullptr, MAPI_BEST_ACCESS,
                                          attach)))
            SaveAttachment(attach.get(), folder, &names);
    }
    return S_OK;
}

HRESULT SaveAttachment(IAttach* attachment, const std::string& folder, AttachmentNameSet* names) {
    if (!attachment)
        return E_INVALIDARG;
    // The set is built in every case, so a null names still has a set to point at.
    AttachmentNameSet own = AttachmentNameSet::ForFolder(folder);
    if (!names)
        names = &own;
    std::vector<SPropValue> v;
    attachment->GetProps(
        {PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_FILENAME_W, PR_DISPLAY_NAME_W},
        MAPI_UNICODE, v);
    if (v.size() != 4)
        return S_OK;
    std::string name = kUnnamedThoroughWay;
    for (std::size_t i = 1; i < 4; ++i) {
        if (IsNonEmptyStringProp(v[i], PT_UNICODE)) {
            name = v[i].text;
            break;
        }
    }
    name = MakeAttachmentFileName(name);
    // A method of any other type counts as NO_ATTACHMENT and writes nothing.
    const ULONG method = v[0].Type() == PT_LONG ? static_cast<ULONG>(v[0].num) : NO_ATTACHMENT;
    switch (method) {
    case ATTACH_EMBEDDED_MSG: {
        // Example: "Report" becomes "Report.msg" and "Report.msg" stays; the ending check is
        // case-sensitive, so "X.MSG" becomes "X.MSG.msg".
        std::string file = CutToUtf16Units(name, kMsgNameUnits);
        if (!(file.size() >= 4 && file.compare(file.size() - 4, 4, ".msg") == 0))
            file += ".msg";
        SaveEmbeddedMessage(attachment, Join(folder, names->Claim(file)));
        break;
    }
    case ATTACH_OLE:
        SaveOleAttachment(attachment, Join(folder, names->Claim(name)));
        break;
    case ATTACH_BY_VALUE:
    case ATTACH_BY_REFERENCE:
    case ATTACH_BY_REF_RESOLVE:
    case ATTACH_BY_REF_ONLY:
        // Reference methods are saved like by-value attachments, from the binary data property.
        SaveAttachmentByValue(attachment, Join(folder, names->Claim(name)));
        break;
    default:
        break; // nothing is written
    }
    return S_OK;
}

HRESULT SaveAttachmentByValue(IAttach* attachment, const std::string& path) {
    if (!attachment)
        return E_INVALIDARG;
    std::shared_ptr<IUnknown> object;
    HRESULT hr = attachment->OpenProperty(PR_ATTACH_DATA_BIN, IID_IStream, 0, object);
    if (FAILED(hr))
        return hr;
    auto data = As<IStream>(object);
    if (!data)
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    return CopyStreamToFile(*data, path);
}

HRESULT SaveOleAttachment(IAttach* attachment, const std::string& path) {
    if (!attachment)
        return E_INVALIDARG;
    std::shared_ptr<IUnknown> object;
    if (SUCCEEDED(attachment->OpenProperty(PR_ATTACH_DATA_OBJ, IID_IStreamDocfile, 0, object))) {
        if (auto stream = As<IStream>(object))
            CopyStreamToFile(*stream, path);
        // Once the docfile stream opens, the result is S_OK whatever the copy gives, and the
        // storage is not tried.
        return S_OK;
    }
    if (SUCCEEDED(attachment->OpenProperty(PR_ATTACH_DATA_OBJ, IID_IStorage, 0, object))) {
        auto source = As<IStorage>(object);
        std::shared_ptr<IStorage> target;
        if (source &&
            SUCCEEDED(StgCreateDocfile(path, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                       target)) &&
            SUCCEEDED(source->CopyTo(*target)))
            target->Commit(STGC_DEFAULT);
    }
    return S_OK;
}

HRESULT SaveEmbeddedMessage(IAttach* attachment, const std::string& path) {
    if (!attachment || path.empty())
        return E_INVALIDARG;
    std::shared_ptr<IUnknown> object;
    // Nothing is written unless the data object opens as a message, and WriteMsgFile's result is
    // not passed on.
    if (SUCCEEDED(attachment->OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, 0, object)))
        if (auto message = As<IMessage>(object))
            WriteMsgFile(message.get(), path);
    return S_OK;
}

} // namespace kestrune::mpipe
