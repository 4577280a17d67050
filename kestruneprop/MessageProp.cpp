/*
 * Property-sheet handler for recorded items. Initialize keeps the selected items whose record kind
 * has a title and caches each record, and AddPages adds one CPropPage per cached path. Each page
 * fills its contents from the record the first time it is shown. On apply the page rereads the
 * stored record so that changes written meanwhile are kept, sets the sync switch (and, for mobile
 * items, the target and kind), stores the record, updates the cache and the shell view, and asks
 * the sync service to resync and restart mail sync. The sheet sees success only when both the
 * record and any feed settings were saved.
 */
#include "kestruneprop/MessageProp.h"

#include "common/shellext/DriverProbe.h"
#include "common/shellext/SelectedItems.h"
#include "common/shellext/ServiceConnection.h"
#include "common/shellext/ShellNotify.h"
#include "common/shellext/SyncRecordIo.h"
#include "kestruneprop/RecordTable.h"
#include "platform/paths/LocalPath.h"
#include "platform/shell/ShellServices.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrune::prop {

using namespace kestrune::shell;

// An empty title marks a kind that gets no page; Initialize filters on it.
std::string PageTitle(SyncRecordKind kind) {
    switch (kind) {
    case SyncRecordKind::Ignored:
        return "Ignored";
    case SyncRecordKind::SystemFolder:
        return "Folder";
    case SyncRecordKind::MobileFolder:
        return "Mobile Folder";
    case SyncRecordKind::MobileFile:
        return "Mobile File";
    case SyncRecordKind::MobileDrive:
        return "Mobile Drive";
    default:
        return {};
    }
}

HRESULT CMessageProp::Initialize(const char*, IDataObject* data, void*) {
    // At most kMaxPages items are taken; the paths kept end up in paths_.
    return shellext::SelectRecordedItems(
        DriverPresent(), data, kMaxPages,
        [](const std::string& path, const SyncRecord& record) {
            // A phone's top folder, or a kind this page does
            // not know, gets no page.
            if (PageTitle(record.Kind).empty())
                return false;
            PutRecord(path, record);
            return true;
        },
        paths_);
}

HRESULT CMessageProp::AddPages(const AddPropSheetPageFn& addPage) {
    for (const std::string& path : paths_) {
        // The cache may have lost the record since Initialize; such a path gets no page.
        const auto record = FindRecord(path);
        if (!record)
            continue;
        std::unique_ptr<IPropertyPage> page =
            std::make_unique<CPropPage>(Module(), path, PageTitle(record->Kind));
        addPage(page); // a refused page is destroyed here
    }
    return S_OK;
}

HRESULT CMessageProp::ReplacePage(UINT, const AddPropSheetPageFn&) {
    return E_NOTIMPL;
}

CPropPage::CPropPage(ComModule& module, std::string path, std::string title)
    : lock_(module), path_(std::move(path)), title_(std::move(title)) {}

void CPropPage::OnInitPage(IPageSite& site) {
    // Contents are built at most once per page.
    if (contents_ || !shellext::PathExists(path_))
        return; // the item is gone: the page stays empty
    const auto record = FindRecord(path_);
    if (!record)
        return;
    // Edits in the contents call back to mark the page changed through its site.
    contents_ = std::make_unique<PageContents>([&site] { site.MarkChanged(); });
    switch (record->Kind) {
    case SyncRecordKind::Ignored:
    case SyncRecordKind::MobileFolder:
    case SyncRecordKind::MobileFile:
    case SyncRecordKind::MobileDrive:
        contents_->FillMobilePage(path_, *record);
        break;
    case SyncRecordKind::SystemFolder:
        contents_->FillFolderPage(*record);
        break;
    default:
        break;
    }
}

bool CPropPage::OnApply() {
    const auto record = FindRecord(path_);
    if (!record) {
        ShellServices().MessageBox(nullptr, "Cannot access Meta Data, changes won't be saved.", "",
                                   MB_TOPMOST | MB_ICONERROR);
        return false;
    }
    // Set before saving; SaveMobilePage may turn it false when the feed settings fail to save.
    feedsSaved_ = true;
    bool stored = true;
    switch (record->Kind) {
    case SyncRecordKind::Ignored:
    case SyncRecordKind::MobileFolder:
    case SyncRecordKind::MobileFile:
    case SyncRecordKind::MobileDrive:
        stored = SaveMobilePage(*record);
        break;
    case SyncRecordKind::SystemFolder:
        stored = SaveFolderPage(*record);
        break;
    default:
        return true; // nothing of this kind is saved
    }
    if (stored) {
        shellext::RefreshShellItem(path_);
    } else {
        // The sheet closes all the same; the user is told the changes are
        // not there.
        ShellServices().MessageBox(nullptr, kRecordNotWrittenText, "", MB_TOPMOST | MB_ICONERROR);
    }
    // A failed feed save also reports failure, even though the record itself was stored.
    return stored && feedsSaved_;
}

namespace {

// The record as it is stored now, so that what the drive service wrote since
// the sheet opened (status, times, changes) is kept; the one read at opening
// when it cannot be read.
SyncRecord CurrentRecord(const std::string& path, const SyncRecord& opened, bool isFolder) {
    SyncRecord now;
    if (shellext::LoadSyncRecord(path, now, isFolder))
        return now;
    return opened;
}

} // namespace

bool CPropPage::SaveFolderPage(SyncRecord record) {
    // Without the activate control there is nothing to change, and that counts as success.
    if (!contents_ || !contents_->HasActivate())
        return true;
    record = CurrentRecord(path_, record, true);
    // SyncOff is 0 when syncing is on and 1 when it is off.
    record.SyncOff = contents_->SyncOn() ? 0 : 1;
    if (!shellext::StoreSyncRecord(path_, record, true))
        return false;
    PutRecord(path_, record);
    return true;
}

bool CPropPage::SaveMobilePage(SyncRecord record) {
    if (contents_ && contents_->HasRecordItems()) {
        const bool isFolder = shellext::PathIsDirectory(path_);
        record = CurrentRecord(path_, record, isFolder);
        record.SyncOff = contents_->SyncOn() ? 0 : 1;
        if (contents_->SyncOn()) {
            record.SyncTarget = static_cast<SyncTarget>(contents_->SyncTargetIndex());
        } else {
            record.SyncTarget = SyncTarget::None;
            // Turning sync off sets the file's times back to the record's modified time.
            SetFileTimesFromRecord(path_, record.ModifiedTime);
        }
        // The file-type index is taken directly as the record kind.
        record.Kind = static_cast<SyncRecordKind>(contents_->FileTypeIndex());
        if (!shellext::StoreSyncRecord(path_, record, isFolder))
            return false;
        PutRecord(path_, record);
        if (record.SyncOff == 0) {
            if (auto service = shellext::ConnectService()) {
                LONG cancelled = 0;
                if (isFolder) {
                    service->SynchronizeFolder(path_, &cancelled);
                } else {
                    // A file asks for its parent folder, so \Phone\a.txt syncs \Phone; a slash at
                    // index 0, or none at all, sends no request.
                    const auto slash = path_.rfind('\\');
                    if (slash != std::string::npos && slash != 0)
                        service->SynchronizeFolder(path_.substr(0, slash), &cancelled);
                }
            }
        }
    }
    if (contents_ && contents_->ShowsFeeds())
        feedsSaved_ = contents_->SaveFeeds(path_);
    // Mail sync restarts on every mobile save, whether or not record items were shown.
    if (auto service = shellext::ConnectService())
        service->RestartMailSync();
    return true;
}

void SetFileTimesFromRecord(const std::string& path, std::int64_t t) {
    const auto mapped = paths::MapLocalPath(path);
    // Paths that do not map to a local file are left alone.
    if (!mapped)
        return;
    // Access and modification times both become t seconds, with no nanoseconds.
    const struct timespec times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    utimensat(AT_FDCWD, mapped.path.c_str(), times, 0);
}

} // namespace kestrune::prop
