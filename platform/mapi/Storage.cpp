/*
 * Keeps storages as in-memory trees of named streams and substorages, and converts them to and
 * from compound-file bytes with libgsf. To read, the whole file is loaded and parsed, and ReadTree
 * copies every storage, stream and class id into a MemoryStorage, so the result no longer depends
 * on the file. To write, StgCreateStorageEx returns a DocfileStorage that is filled in memory;
 * each Commit serializes the whole tree through StgWriteToBytes and WriteTree and replaces the
 * file's contents. Element names are matched case-insensitively.
 */
#include "platform/mapi/Storage.h"

#include "platform/mapi/Streams.h"
#include "platform/win/Utf.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace kestrune::mapi {

namespace {

// gsf_init runs once, even when called from several threads.
void InitGsf() {
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

// Data1 to Data3 are written low byte first and Data4 as it is, so a Data1 of 0x11223344 gives 44
// 33 22 11.
void GuidToBytes(const GUID& g, guint8 out[16]) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<guint8>(g.Data1 >> (8 * i));
    out[4] = static_cast<guint8>(g.Data2);
    out[5] = static_cast<guint8>(g.Data2 >> 8);
    out[6] = static_cast<guint8>(g.Data3);
    out[7] = static_cast<guint8>(g.Data3 >> 8);
    std::copy(g.Data4, g.Data4 + 8, out + 8);
}

// The inverse of GuidToBytes.
GUID GuidFromBytes(const guint8 in[16]) {
    GUID g;
    g.Data1 = std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 |
              std::uint32_t(in[3]) << 24;
    g.Data2 = static_cast<std::uint16_t>(in[4] | in[5] << 8);
    g.Data3 = static_cast<std::uint16_t>(in[6] | in[7] << 8);
    std::copy(in + 8, in + 16, g.Data4);
    return g;
}

bool WriteTree(IStorage& storage, GsfOutfile* out) {
    STATSTG self;
    if (FAILED(storage.Stat(self)))
        return false;
    guint8 clsid[16];
    GuidToBytes(self.clsid, clsid);
    // An all-zero class id is not written.
    if (!(self.clsid == GUID{}))
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(out), clsid);
    std::vector<STATSTG> elements;
    if (FAILED(storage.EnumElements(elements)))
        return false;
    // Children are written in EnumElements order, which is sorted by name.
    for (const auto& e : elements) {
        const bool dir = e.type == STGTY_STORAGE;
        GsfOutput* child = gsf_outfile_new_child(out, e.name.c_str(), dir);
        if (!child)
            return false;
        bool ok = true;
        if (dir) {
            std::shared_ptr<IStorage> sub;
            ok = SUCCEEDED(storage.OpenStorage(e.name, STGM_READ, sub)) &&
                 WriteTree(*sub, GSF_OUTFILE(child));
        } else {
            std::shared_ptr<IStream> stream;
            std::vector<BYTE> bytes;
            ok = SUCCEEDED(storage.OpenStream(e.name, STGM_READ, stream)) &&
                 SUCCEEDED(ReadAll(*stream, bytes)) &&
                 (bytes.empty() || gsf_output_write(child, bytes.size(), bytes.data()));
        }
        // The child is closed and released even after a failure; either failure fails the whole
        // write.
        ok = gsf_output_close(child) && ok;
        g_object_unref(child);
        if (!ok)
            return false;
    }
    return true;
}

HRESULT ReadTree(GsfInfile* in, IStorage& storage) {
    guint8 clsid[16];
    // Only compound-file inputs carry a class id.
    if (GSF_IS_INFILE_MSOLE(in) && gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(in), clsid))
        storage.SetClass(GuidFromBytes(clsid));
    const int n = gsf_infile_num_children(in);
    for (int i = 0; i < n; ++i) {
        const char* name = gsf_infile_name_by_index(in, i);
        GsfInput* child = gsf_infile_child_by_index(in, i);
        // A child without a name or object makes the whole read fail. The partly built storage is
        // never handed out.
        if (!child || !name) {
            if (child)
                g_object_unref(child);
            return MAPI_E_CORRUPT_DATA;
        }
        HRESULT hr = S_OK;
        // A child is a storage if it is an infile reporting a child count of zero or more;
        // anything else is a stream.
        if (GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
            std::shared_ptr<IStorage> sub;
            hr = storage.CreateStorage(name, STGM_CREATE | STGM_READWRITE, sub);
            if (SUCCEEDED(hr))
                hr = ReadTree(GSF_INFILE(child), *sub);
        } else {
            std::shared_ptr<IStream> stream;
            hr = storage.CreateStream(name, STGM_CREATE | STGM_READWRITE, stream);
            const gsf_off_t size = gsf_input_size(child);
            // The whole stream is read into memory at once.
            std::vector<BYTE> bytes(static_cast<std::size_t>(size));
            if (SUCCEEDED(hr) && size > 0 &&
                !gsf_input_read(child, static_cast<size_t>(size), bytes.data()))
                hr = MAPI_E_CORRUPT_DATA;
            if (SUCCEEDED(hr))
                hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
        }
        g_object_unref(child);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Writes the file in place. O_TRUNC replaces any existing content, and after a failed write or
// close the file is unlinked, so a failed commit leaves no file behind even where one existed. An
// open failure maps ENOENT to STG_E_PATHNOTFOUND and any other error to STG_E_ACCESSDENIED.
// Interrupted writes are retried, and short writes continue from where they stopped.
bool WriteFileAtOnce(const std::string& posix, const std::vector<BYTE>& bytes, HRESULT& hr) {
    const int fd = ::open(posix.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        hr = errno == ENOENT ? STG_E_PATHNOTFOUND : STG_E_ACCESSDENIED;
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            hr = errno == ENOSPC || errno == EDQUOT ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
            ::close(fd);
            ::unlink(posix.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        hr = STG_E_WRITEFAULT;
        ::unlink(posix.c_str());
        return false;
    }
    return true;
}

// A storage whose tree becomes a compound file on Commit.
class DocfileStorage final : public MemoryStorage {
public:
    DocfileStorage(std::string posix, ULONG sectorSize)
        : posix_(std::move(posix)), sectorSize_(sectorSize) {}

    // The flags are ignored; every commit serializes the whole tree and rewrites the file.
    HRESULT Commit(DWORD) override {
        std::vector<BYTE> bytes;
        HRESULT hr = StgWriteToBytes(*this, sectorSize_, bytes);
        if (FAILED(hr))
            return hr;
        if (!WriteFileAtOnce(posix_, bytes, hr))
            return hr;
        return S_OK;
    }

private:
    std::string posix_;
    ULONG sectorSize_;
};

} // namespace

bool MemoryStorage::IsValidElementName(std::string_view name) {
    // For example, "__substg1.0_3701000D" passes with 20 units, while a name of 32 units, or one
    // holding '/', '\', ':' or '!', fails.
    if (name.empty() || !IsValidUtf8(name) || Utf16Length(name) > 31)
        return false;
    return name.find_first_of("/\\:!") == std::string_view::npos;
}

// Case-insensitive, so "Foo" and "FOO" name the same element, and the first match wins.
MemoryStorage::Element* MemoryStorage::Find(const std::string& name) {
    for (auto& e : elements_)
        if (EqualsNoCase(e.name, name))
            return &e;
    return nullptr;
}

HRESULT MemoryStorage::CreateStream(const std::string& name, DWORD mode,
                                    std::shared_ptr<IStream>& out) {
    out.reset();
    if (!IsValidElementName(name))
        return STG_E_INVALIDNAME;
    Element* e = Find(name);
    // Without STGM_CREATE an existing name is refused. With it, an existing stream or storage is
    // replaced by a new empty stream under the new spelling of the name.
    if (e && !(mode & STGM_CREATE))
        return STG_E_FILEALREADYEXISTS;
    auto data = std::make_shared<std::vector<BYTE>>();
    if (e)
        *e = Element{name, data, nullptr};
    else
        elements_.push_back(Element{name, data, nullptr});
    out = std::make_shared<MemoryStream>(data);
    return S_OK;
}

HRESULT MemoryStorage::OpenStream(const std::string& name, DWORD, std::shared_ptr<IStream>& out) {
    out.reset();
    Element* e = Find(name);
    if (!e || !e->stream)
        return STG_E_FILENOTFOUND;
    // Each open gives a new stream object over the element's buffer; the mode is ignored.
    out = std::make_shared<MemoryStream>(e->stream);
    return S_OK;
}

HRESULT MemoryStorage::CreateStorage(const std::string& name, DWORD mode,
                                     std::shared_ptr<IStorage>& out) {
    out.reset();
    if (!IsValidElementName(name))
        return STG_E_INVALIDNAME;
    Element* e = Find(name);
    if (e && !(mode & STGM_CREATE))
        return STG_E_FILEALREADYEXISTS;
    // Replacing an element with a new storage discards everything the old element held.
    auto sub = std::make_shared<MemoryStorage>(name);
    if (e)
        *e = Element{name, nullptr, sub};
    else
        elements_.push_back(Element{name, nullptr, sub});
    out = sub;
    return S_OK;
}

HRESULT MemoryStorage::OpenStorage(const std::string& name, DWORD, std::shared_ptr<IStorage>& out) {
    out.reset();
    Element* e = Find(name);
    if (!e || !e->storage)
        return STG_E_FILENOTFOUND;
    // Returns the substorage object itself, so changes made through it are part of this tree.
    out = e->storage;
    return S_OK;
}

HRESULT MemoryStorage::EnumElements(std::vector<STATSTG>& out) {
    out.clear();
    for (const auto& e : elements_) {
        STATSTG s;
        s.name = e.name;
        if (e.stream) {
            s.type = STGTY_STREAM;
            s.size = e.stream->size();
        } else {
            s.type = STGTY_STORAGE;
            s.clsid = e.storage->clsid_;
        }
        out.push_back(std::move(s));
    }
    // Sorted by plain byte comparison, even though lookups ignore case.
    std::sort(out.begin(), out.end(),
              [](const STATSTG& a, const STATSTG& b) { return a.name < b.name; });
    return S_OK;
}

HRESULT MemoryStorage::SetClass(const GUID& clsid) {
    clsid_ = clsid;
    return S_OK;
}

HRESULT MemoryStorage::Stat(STATSTG& out) {
    out = STATSTG{};
    out.name = name_;
    out.type = STGTY_STORAGE;
    out.clsid = clsid_;
    return S_OK;
}

HRESULT StgWriteToBytes(IStorage& storage, ULONG sectorSize, std::vector<BYTE>& out) {
    InitGsf();
    out.clear();
    GsfOutput* sink = gsf_output_memory_new();
    GsfOutfile* ole = gsf_outfile_msole_new_full(sink, sectorSize, 64);
    if (!ole) {
        g_object_unref(sink);
        return MAPI_E_CALL_FAILED;
    }
    bool ok = WriteTree(storage, ole);
    // The close finishes the compound file; the sink holds the complete bytes only after it.
    ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;
    g_object_unref(ole);
    if (ok) {
        const gsf_off_t size = gsf_output_size(sink);
        const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
        // Empty output counts as a failure.
        if (bytes && size > 0)
            out.assign(bytes, bytes + size);
        else
            ok = false;
    }
    // Closing the compound file closed its sink as well.
    if (!gsf_output_is_closed(sink))
        gsf_output_close(sink);
    g_object_unref(sink);
    return ok ? S_OK : STG_E_WRITEFAULT;
}

HRESULT StgCreateStorageEx(std::string_view path, DWORD mode, DWORD format, ULONG sectorSize,
                           const IID& iid, std::shared_ptr<IStorage>& out) {
    out.reset();
    // Only docfiles opened as IID_IStorage, with 512- or 4096-byte sectors, are accepted.
    if (format != STGFMT_DOCFILE || !(iid == IID_IStorage) ||
        (sectorSize != 512 && sectorSize != 4096))
        return MAPI_E_INVALID_PARAMETER;
    std::string posix;
    HRESULT hr = MapFilePath(path, posix);
    if (FAILED(hr))
        return hr;
    // Without STGM_CREATE an existing file is refused. Nothing is written to disk until the first
    // Commit.
    if (!(mode & STGM_CREATE) && ::access(posix.c_str(), F_OK) == 0)
        return STG_E_FILEALREADYEXISTS;
    out = std::make_shared<DocfileStorage>(std::move(posix), sectorSize);
    return S_OK;
}

HRESULT StgCreateDocfile(std::string_view path, DWORD mode, std::shared_ptr<IStorage>& out) {
    return StgCreateStorageEx(path, mode, STGFMT_DOCFILE, 512, IID_IStorage, out);
}

HRESULT StgOpenStorageOnBytes(const std::vector<BYTE>& bytes, std::shared_ptr<IStorage>& out) {
    InitGsf();
    out.reset();
    // The memory input does not free the bytes. ReadTree copies everything before this function
    // returns, so the caller's buffer outlives every read.
    GsfInput* input =
        gsf_input_memory_new(bytes.data(), static_cast<gsf_off_t>(bytes.size()), FALSE);
    if (!input)
        return MAPI_E_CORRUPT_DATA;
    GError* error = nullptr;
    GsfInfile* ole = gsf_infile_msole_new(input, &error);
    g_object_unref(input);
    if (!ole) {
        if (error)
            g_error_free(error);
        return MAPI_E_CORRUPT_DATA;
    }
    auto storage = std::make_shared<MemoryStorage>();
    const HRESULT hr = ReadTree(ole, *storage);
    g_object_unref(ole);
    if (FAILED(hr))
        return hr;
    out = storage;
    return S_OK;
}

HRESULT StgOpenStorage(std::string_view path, DWORD, std::shared_ptr<IStorage>& out) {
    out.reset();
    std::string posix;
    HRESULT hr = MapFilePath(path, posix);
    if (FAILED(hr))
        return hr;
    // The whole file is read into memory, and the mode is ignored.
    std::ifstream in(posix, std::ios::binary);
    if (!in)
        return STG_E_FILENOTFOUND;
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    return StgOpenStorageOnBytes(std::vector<BYTE>(s.begin(), s.end()), out);
}

HRESULT WriteClassStg(IStorage& storage, const GUID& clsid) {
    // Only sets the class on the in-memory tree; for a file it reaches disk on the next Commit.
    return storage.SetClass(clsid);
}

} // namespace kestrune::mapi
