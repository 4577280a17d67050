/*
 * Implements the context-menu handler. Initialize keeps the selected paths that carry a record, up
 * to kMaxItems. QueryContextMenu builds the submenu from kTexts, and InvokeCommand passes a
 * checked offset to RunCommand, which walks paths_ in selection order. Call and Send Message only
 * create empty request files, and only in contact folders that IsInsideDrive confirms resolve
 * under a drive root other than C. The other three commands open a service connection per item,
 * and a cancel reported by the service ends the whole command. The message clock is a static
 * std::function that tests replace through SetMenuClock; when it is empty, std::time is used.
 */
#include "kestrunemenu/MessageMenu.h"

#include "common/filefind/CFileFind.h"
#include "common/shellext/DriverProbe.h"
#include "common/shellext/ExtensionModule.h"
#include "common/shellext/SelectedItems.h"
#include "common/shellext/ServiceConnection.h"
#include "common/shellext/ShellNotify.h"
#include "common/shellext/SyncRecordIo.h"
#include "platform/paths/LocalPath.h"
#include "platform/paths/RealPath.h"
#include "platform/shell/ShellServices.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::menu {

using namespace kestrune::shell;

namespace {

// Indexed by the Command values 0 to 5. CommandText and GetCommandString check offset <= kSubmenu
// before indexing.
const char* const kTexts[] = {"Call...",
                              "Send Message...",
                              "Synchronize",
                              "Ignore from Synchronization",
                              "Activate Synchronization",
                              "Kestrune VD"};

// A function-local static, so it starts empty. RunCommand falls back to std::time while it is
// empty or after SetMenuClock(nullptr).
std::function<std::time_t()>& Clock() {
    static std::function<std::time_t()> clock;
    return clock;
}

// Creates (or empties) the request file name in the contact folder. Only a
// regular file is written: a link or another kind of file of that name is
// passed over.
bool CreateRequestFile(const std::string& folder, const std::string& name) {
    // The folder must resolve inside a drive root before anything is opened, so a contact folder
    // reached through a link to elsewhere gets no file.
    if (!IsInsideDrive(folder))
        return false;
    const auto mapped = paths::MapLocalPath(folder + "\\" + name);
    if (!mapped)
        return false;
    // There is no O_TRUNC, so a FIFO or device of that name is opened but never altered.
    // O_NOFOLLOW makes open fail on a symlink, and O_NONBLOCK keeps open from waiting on a FIFO
    // with no reader.
    const int fd =
        open(mapped.path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Emptying happens only after fstat proves a regular file, so an existing "old request" file
    // ends up empty. A failed truncate reports false.
    const bool ok = regular && ftruncate(fd, 0) == 0;
    close(fd);
    return ok;
}

// The parent folder of a file: the path up to its last "\", when that is not
// the first character.
std::string ParentOf(const std::string& path) {
    // "X:\P\a.txt" gives "X:\P". Both "a.txt", which has no backslash, and "\a", whose backslash
    // is first, give an empty string, and callers then skip the item.
    const auto slash = path.rfind('\\');
    if (slash == std::string::npos || slash == 0)
        return {};
    return path.substr(0, slash);
}

} // namespace

const char* CommandText(UINT offset) {
    // UINT offsets cannot be negative, so 0 to 5 are the only indices read.
    return offset <= kSubmenu ? kTexts[offset] : nullptr;
}

void SetMenuClock(std::function<std::time_t()> clock) {
    Clock() = std::move(clock);
}

bool IsInsideDrive(const std::string& path) {
    // Anything that is not drive-letter form, and drive C in any case the letter parser accepts,
    // is refused before any lookup.
    if (!paths::IsDriveForm(path))
        return false;
    const auto letter = paths::DriveLetterOf(path.substr(0, 2));
    if (!letter || *letter == 'C')
        return false;
    const auto root = paths::DriveRoot(*letter, paths::LocalPathView());
    const auto mapped = paths::MapLocalPath(path);
    if (!root || !mapped)
        return false;
    // Both sides are resolved with RealPath, so a folder that is a link to somewhere outside
    // compares against its target. A path that cannot be resolved maps to an empty string and
    // fails.
    const std::string realRoot = paths::RealPath(*root).value_or("");
    const std::string realPath = paths::RealPath(mapped.path).value_or("");
    if (realRoot.empty() || realPath.empty())
        return false;
    // The trailing "/" stops root "/d/X" from matching "/d/X2/file". The root itself also counts.
    return realPath == realRoot || realPath.rfind(realRoot + "/", 0) == 0;
}

bool IsContactFolder(const std::string& path) {
    // "My Contacts" is a case-sensitive substring test on the whole path, so "my contacts\Joe"
    // fails even with an "_id.txt".
    if (!shellext::PathIsDirectory(path) || path.find("My Contacts") == std::string::npos)
        return false;
    CFileFind find;
    const BOOL found = find.FindExact((path + "\\_id.txt").c_str());
    find.Close();
    return found == TRUE;
}

HRESULT CMessageMenu::Initialize(const char*, IDataObject* data, void*) {
    // The filter accepts every record, so a root folder is kept too. Whether any item is recorded,
    // and whether the driver is present, are left to SelectRecordedItems.
    return shellext::SelectRecordedItems(
        DriverPresent(), data, kMaxItems,
        [](const std::string&, const SyncRecord&) { return true; }, paths_);
}

HRESULT CMessageMenu::QueryContextMenu(Menu& menu, UINT indexMenu, UINT idCmdFirst, UINT,
                                       UINT flags) {
    // A default-only query adds nothing, not even the separator.
    if (flags & CMF_DEFAULTONLY)
        return S_OK;
    menu.InsertSeparator(indexMenu);
    auto popup = std::make_unique<Menu>();
    bool contact = false;
    // The loop stops at the first contact folder. One contact folder anywhere in the selection
    // enables both request entries.
    for (const std::string& path : paths_)
        if ((contact = IsContactFolder(path)))
            break;
    const UINT requestFlags = contact ? MF_ENABLED : (MF_DISABLED | MF_GRAYED);
    popup->InsertItem(0, idCmdFirst + kCall, kTexts[kCall], requestFlags);
    popup->InsertItem(1, idCmdFirst + kSendMessage, kTexts[kSendMessage], requestFlags);
    popup->InsertSeparator(2);
    popup->InsertItem(3, idCmdFirst + kSynchronize, kTexts[kSynchronize]);
    popup->InsertItem(4, idCmdFirst + kIgnore, kTexts[kIgnore]);
    popup->InsertItem(5, idCmdFirst + kActivate, kTexts[kActivate]);
    // The submenu takes id idCmdFirst + 5, and the success value 6 counts the ids from idCmdFirst
    // through idCmdFirst + 5.
    menu.InsertSubmenu(indexMenu + 1, idCmdFirst + kSubmenu, kTexts[kSubmenu], std::move(popup));
    // Menu bitmaps are set only before Windows Vista; never here.
    return MAKE_HRESULT_SUCCESS(6);
}

HRESULT CMessageMenu::InvokeCommand(const CMINVOKECOMMANDINFO& info) {
    // String verbs and offset 5, the submenu itself, are rejected, so RunCommand only sees 0 to 4
    // from here.
    if (info.verbIsString || info.offset > kActivate)
        return E_INVALIDARG;
    RunCommand(info.offset);
    return S_OK;
}

HRESULT CMessageMenu::GetCommandString(UINT offset, UINT type, UINT*, char* buffer, UINT size) {
    // Copies at most size - 1 bytes and always terminates. With size 5, "Call..." becomes "Call".
    // A null buffer or zero size writes nothing.
    const auto copy = [&](const char* text) {
        if (!buffer || size == 0)
            return;
        const std::size_t n = std::min<std::size_t>(std::strlen(text), size - 1);
        std::memcpy(buffer, text, n);
        buffer[n] = '\0';
    };
    switch (type) {
    case GCS_HELPTEXTA:
    case GCS_VERBW:
    case GCS_HELPTEXTW:
        if (offset > kSubmenu)
            return E_INVALIDARG;
        copy(kTexts[offset]);
        return S_OK;
    case GCS_VALIDATEW:
        return offset <= kSubmenu ? S_OK : E_INVALIDARG;
    // These succeed for any offset, even 9, and leave the buffer untouched.
    case GCS_VERBA:
    case GCS_VALIDATEA:
        return S_OK;
    default:
        return E_INVALIDARG;
    }
}

void CMessageMenu::RunCommand(UINT offset) {
    for (const std::string& path : paths_) {
        switch (offset) {
        case kCall:
            if (IsContactFolder(path))
                CreateRequestFile(path, "_call.txt");
            break;
        case kSendMessage: {
            if (!IsContactFolder(path))
                break;
            // With the test clock 1261748712 in UTC, the name is 20091225_134512_sms.txt.
            const std::time_t now = Clock() ? Clock()() : std::time(nullptr);
            std::tm tm{};
            char name[64] = {};
            // If localtime_r fails or the name does not fit in 64 bytes, only this item is
            // skipped.
            if (!localtime_r(&now, &tm) ||
                !std::strftime(name, sizeof name, "%Y%m%d_%H%M%S_sms.txt", &tm))
                break;
            // The name only changes by the second, so a repeat within the same second empties the
            // file made just before.
            if (CreateRequestFile(path, name))
                // The editor is handed the file where the user sees it.
                if (const auto file =
                        paths::MapLocalPath(path + "\\" + name, paths::DriveView::User))
                    ShellServices().Execute("edit", file.path);
            break;
        }
        case kSynchronize: {
            // A connection is made for each item. When none is made, only that item is skipped and
            // the loop goes on.
            auto service = shellext::ConnectService();
            if (!service)
                break;
            LONG cancelled = 0;
            // A file synchronises its parent folder. A file whose parent is empty asks nothing,
            // but its cancel flag is still checked.
            const std::string folder = shellext::PathIsDirectory(path) ? path : ParentOf(path);
            if (!folder.empty())
                service->SynchronizeFolder(folder, &cancelled);
            // return, not break: a cancel ends the loop, so later items are never synchronised.
            if (cancelled)
                return;
            break;
        }
        case kIgnore: {
            auto service = shellext::ConnectService();
            if (!service)
                break;
            if (shellext::PathIsDirectory(path))
                service->IgnoreFolder(path);
            else
                service->IgnoreFile(path);
            // Refresh follows every ignore, whether the item is a folder or a file.
            shellext::RefreshShellTree(path);
            break;
        }
        case kActivate: {
            auto service = shellext::ConnectService();
            if (!service)
                break;
            LONG cancelled = 0;
            if (shellext::PathIsDirectory(path)) {
                service->ActivateFolder(path);
                // Activation comes first so the following synchronisation includes the item. A
                // file synchronises its parent, so two files in one folder synchronise it twice.
                service->SynchronizeFolder(path, &cancelled);
            } else {
                service->ActivateFile(path);
                const std::string parent = ParentOf(path);
                if (!parent.empty())
                    service->SynchronizeFolder(parent, &cancelled);
            }
            // A cancel returns before the refresh and before any later item.
            if (cancelled)
                return;
            shellext::RefreshShellTree(path);
            break;
        }
        default:
            // Offsets 5 and above do nothing here. InvokeCommand never passes them, but RunCommand
            // is public.
            return;
        }
    }
}

} // namespace kestrune::menu
