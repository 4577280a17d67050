#pragma once
// The property-sheet handler: one page for every selected item of the drive
// that carries a record (a phone's top folder excepted). Applying a page
// stores the record, asks the drive service to synchronise the item, saves a
// folder's feed accounts and has the mail feed restarted.
#include "common/shellext/ExtensionObject.h"
#include "kestruneprop/PageContents.h"
#include "platform/shell/ShellExtensions.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrune::prop {

constexpr GUID CLSID_MessageProp{
    0x64662FA8, 0xC548, 0x4C3C, {0xAC, 0xFD, 0xA1, 0x6C, 0x01, 0x8C, 0xE5, 0xDC}};
constexpr GUID IID_IMessageProp{
    0x6F247E68, 0x2E44, 0x482D, {0x99, 0x53, 0xEE, 0x87, 0x1C, 0xBB, 0x04, 0x6E}};

// At most this many items get a page.
constexpr std::size_t kMaxPages = 100;

class CMessageProp final : public shellext::ExtensionObject<CMessageProp, shell::IShellExtInit,
                                                            shell::IShellPropSheetExt> {
public:
    static constexpr GUID kClassIid = IID_IMessageProp;

    using ExtensionObject::ExtensionObject;

    HRESULT Initialize(const char* folder, shell::IDataObject* data, void* progIdKey) override;
    HRESULT AddPages(const shell::AddPropSheetPageFn& addPage) override;
    HRESULT ReplacePage(UINT pageId, const shell::AddPropSheetPageFn& replaceWith) override;

    const std::vector<std::string>& Paths() const { return paths_; }

private:
    std::vector<std::string> paths_;
};

// One page: its item's path; it holds the library while it exists.
class CPropPage final : public shell::IPropertyPage {
public:
    CPropPage(shell::ComModule& module, std::string path, std::string title);

    std::string Title() const override { return title_; }
    void OnInitPage(shell::IPageSite& site) override;
    shell::PropertyList* List() override { return contents_ ? &contents_->List() : nullptr; }
    // False when the page could not save what it shows (no record, the
    // record not written, feed accounts refused); a box said why.
    bool OnApply() override;

    PageContents* Contents() { return contents_.get(); }

private:
    bool SaveFolderPage(SyncRecord record);
    bool SaveMobilePage(SyncRecord record);

    shell::ModuleLock lock_;
    std::string path_;
    std::string title_;
    std::unique_ptr<PageContents> contents_;
    bool feedsSaved_ = true; // by the last apply
};

inline constexpr char kRecordNotWrittenText[] = "Cannot write Meta Data, changes were not saved.";

// Sets the item's last-access and last-write times to t (seconds since 1970).
void SetFileTimesFromRecord(const std::string& path, std::int64_t t);

// The page title of a record kind; empty for a kind that gets no page.
std::string PageTitle(SyncRecordKind kind);

} // namespace kestrune::prop
