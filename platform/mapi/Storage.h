#pragma once
// Structured storage: a tree of named streams and storages with a class id
// per storage, held in memory, and compound files (OLE2 / docfile) written
// and read with libgsf.
#include "platform/mapi/MapiObjects.h"

#include <string_view>

namespace kestrune::mapi {

class MemoryStorage : public IStorage {
public:
    explicit MemoryStorage(std::string name = "Root Entry") : name_(std::move(name)) {}

    HRESULT CreateStream(const std::string& name, DWORD mode,
                         std::shared_ptr<IStream>& out) override;
    HRESULT OpenStream(const std::string& name, DWORD mode, std::shared_ptr<IStream>& out) override;
    HRESULT CreateStorage(const std::string& name, DWORD mode,
                          std::shared_ptr<IStorage>& out) override;
    HRESULT OpenStorage(const std::string& name, DWORD mode,
                        std::shared_ptr<IStorage>& out) override;
    HRESULT EnumElements(std::vector<STATSTG>& out) override;
    HRESULT SetClass(const GUID& clsid) override;
    HRESULT Stat(STATSTG& out) override;
    HRESULT Commit(DWORD) override { return S_OK; }

    // Element names: 1 to 31 UTF-16 units, none of "/", "\", ":", "!".
    static bool IsValidElementName(std::string_view name);

private:
    struct Element {
        std::string name;
        std::shared_ptr<std::vector<BYTE>> stream;
        std::shared_ptr<MemoryStorage> storage;
    };
    Element* Find(const std::string& name);

    std::string name_;
    GUID clsid_;
    std::vector<Element> elements_;
};

// Creates a compound file at path (a local path). Nothing is written until
// Commit, which writes the whole tree at once; a storage released without a
// successful Commit leaves no file, and a Commit that fails removes what it
// wrote. STGM_CREATE replaces an existing file.
HRESULT StgCreateDocfile(std::string_view path, DWORD mode, std::shared_ptr<IStorage>& out);
// The same with the sector size of the file (512 or 4096 bytes); format must
// be STGFMT_DOCFILE and iid IID_IStorage.
HRESULT StgCreateStorageEx(std::string_view path, DWORD mode, DWORD format, ULONG sectorSize,
                           const IID& iid, std::shared_ptr<IStorage>& out);
// Reads a whole compound file into a storage in memory.
HRESULT StgOpenStorage(std::string_view path, DWORD mode, std::shared_ptr<IStorage>& out);
HRESULT StgOpenStorageOnBytes(const std::vector<BYTE>& bytes, std::shared_ptr<IStorage>& out);
// The bytes of a compound file holding the storage's tree.
HRESULT StgWriteToBytes(IStorage& storage, ULONG sectorSize, std::vector<BYTE>& out);

HRESULT WriteClassStg(IStorage& storage, const GUID& clsid);

} // namespace kestrune::mapi
