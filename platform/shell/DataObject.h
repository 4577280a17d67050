#pragma once
// The selection the file manager hands to a shell extension: the stand-in of
// a data object offering the dropped-files format (CF_HDROP), a list of full
// local paths in the order they were selected.
#include "platform/shell/ComBase.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrune::shell {

constexpr HRESULT DV_E_FORMATETC = MakeHResult(0x80040064);

class IDataObject : public IUnknown {
public:
    // The paths of the dropped-files format; DV_E_FORMATETC when the object
    // does not offer it.
    virtual HRESULT GetFileList(std::vector<std::string>& paths) = 0;

protected:
    ~IDataObject() = default;
};

// A data object over a fixed list of paths, or one without a file list.
class FileListDataObject final : public IDataObject {
public:
    static FileListDataObject* Create(std::optional<std::vector<std::string>> paths);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ref_.AddRef(); }
    ULONG Release() override { return ref_.Release(this); }
    HRESULT GetFileList(std::vector<std::string>& paths) override;

private:
    explicit FileListDataObject(std::optional<std::vector<std::string>> paths)
        : paths_(std::move(paths)) {}
    RefCount ref_;
    std::optional<std::vector<std::string>> paths_;
};

} // namespace kestrune::shell
