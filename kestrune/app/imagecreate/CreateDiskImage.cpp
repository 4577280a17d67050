#include "kestrune/app/imagecreate/CreateDiskImage.h"

#include "kestrune/app/ext2/Ext2Formatter.h"
#include "kestrune/app/imagecreate/CCreateDiskImageDlg.h"
#include "kestrune/app/imagecreate/ImageMessageBox.h"
#include "kestrune/app/imagecreate/ImageSize.h"
#include "kestrune/app/mount/VirtualDisk.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "platform/paths/LocalPath.h"
#include "platform/win/MessageBox.h"
#include "platform/win/Win32Error.h"
#include "resources/StringTable.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrune {

namespace {

constexpr unsigned kExistingImageQuestion = 138;
constexpr unsigned kZeroFillText = 139;
constexpr unsigned kFormatText = 140;
constexpr unsigned kGeneratedText = 141;
constexpr unsigned kFormattingText = 142;
constexpr unsigned kCaption = 143;
constexpr std::size_t kZeroBlock = 32768;

DWORD ErrorOf(int err) {
    return err == EEXIST ? ERROR_FILE_EXISTS : Win32ErrorFromErrno(err);
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
    return text;
}

// Whether some attach or format holds the file's lock now.
bool IsImageHeld(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reserves the new file's space (a sparse file would let writes inside the
// drive fail later on a full host disk).
int SizeNewFile(int fd, ULONGLONG size) {
    int rc;
    while ((rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size))) == EINTR) {
    }
    if (rc == EOPNOTSUPP || rc == EINVAL)
        rc = ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
    return rc;
}

// Ends the dialog and deletes the half-made image.
DWORD Abandon(CCreateDiskImageDlg& dialog, const std::string& path, DWORD result) {
    SetCurrentDiskImageDialog(nullptr);
    dialog.End();
    DeleteImageFile(path);
    return result;
}

} // namespace

BOOL DeleteImageFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        SetLastError(ErrorOf(errno));
        return FALSE;
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        SetLastError(S_ISDIR(st.st_mode) ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(path.c_str()) != 0) {
        SetLastError(ErrorOf(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD CreateDiskImage(HKEY sizeRoot) {
    CSystemProperties& props = CSystemProperties::Instance();
    const std::string caption = LoadResString(kCaption);

    std::string image;
    if (FAILED(props.GetImage(image, HKEY_CURRENT_USER)) || image.empty()) {
        ShowImageMessageBox(caption, "Cannot locate image file", MB_TOPMOST | MB_ICONERROR);
        return kCreateDiskImageFailed;
    }
    // The file calls use the path without the NT prefix; the formatter takes
    // an NT name as stored.
    const std::string local = ReplaceAll(image, "\\?\?\\", "");
    const paths::MappedPath mapped = paths::MapLocalPath(local, paths::DriveView::Engine);
    if (!mapped) {
        ShowSystemErrorMessage(mapped.error);
        return kCreateDiskImageFailed;
    }
    const std::string path = mapped.path;
    const std::string formatTarget = image.front() == '\\' ? image : path;

    std::string drive;
    if (SUCCEEDED(props.GetDrive(drive, HKEY_CURRENT_USER)) && !drive.empty() &&
        std::isalpha(static_cast<unsigned char>(drive[0])))
        UnmountImage(static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0]))), TRUE);

    int count = 0;
    int unit = 0;
    GetImageSizeSetting(count, unit, sizeRoot);
    const ULONGLONG size = ImageSizeBytes(count, unit);

    bool recreated = false;
    int fd = -1;
    for (;;) {
        const int mode = recreated ? O_TRUNC : O_EXCL;
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | mode, 0600);
        if (fd >= 0)
            break;
        const DWORD error = ErrorOf(errno);
        if (error != ERROR_FILE_EXISTS || recreated) {
            ShowSystemErrorMessage(error);
            return kCreateDiskImageFailed;
        }
        struct stat st {};
        const ULONGLONG existing = ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
        std::string question = LoadResString(kExistingImageQuestion);
        question = ReplaceAll(question, "###", ScaledSizeText(existing));
        question = ReplaceAll(question, "@@@", std::to_string(count) + SizeUnitTable[unit].Name);
        const int answer =
            ShowImageMessageBox(caption, question, MB_TOPMOST | MB_ICONWARNING | MB_YESNOCANCEL);
        if (answer == IDYES)
            return kCreateDiskImageDone;
        if (answer != IDNO)
            return kCreateDiskImageCancelled;
        // An attached image is still served as a drive: replacing it would
        // lose every later write to the drive.
        if (IsImageHeld(path)) {
            ShowSystemErrorMessage(ERROR_SHARING_VIOLATION);
            return kCreateDiskImageFailed;
        }
        DeleteImageFile(path);
        recreated = true;
    }

    std::unique_ptr<CCreateDiskImageDlg> dialog;
    if (!recreated) {
        if (const int rc = SizeNewFile(fd, size); rc != 0) {
            ::close(fd);
            ShowSystemErrorMessage(ErrorOf(rc));
            return kCreateDiskImageFailed;
        }
        ::close(fd);
        dialog = ShowCreateDiskImageDialog(LoadResString(kGeneratedText),
                                           LoadResString(kFormattingText));
    } else {
        dialog =
            ShowCreateDiskImageDialog(LoadResString(kGeneratedText), LoadResString(kZeroFillText));
        const ULONGLONG blocks = size / kZeroBlock;
        dialog->SetRange(0, static_cast<int>(blocks));
        const std::vector<char> zeros(kZeroBlock, 0);
        for (ULONGLONG i = 0; i < blocks; ++i) {
            if (!WriteAll(fd, zeros.data(), zeros.size())) {
                const DWORD error = ErrorOf(errno);
                ::close(fd);
                Abandon(*dialog, path, kCreateDiskImageFailed);
                ShowSystemErrorMessage(error);
                return kCreateDiskImageFailed;
            }
            if (dialog->IsCancelled()) {
                ::close(fd);
                return Abandon(*dialog, path, kCreateDiskImageCancelled);
            }
            dialog->Step();
        }
        if (size % kZeroBlock != 0 && !WriteAll(fd, zeros.data(), size % kZeroBlock)) {
            const DWORD error = ErrorOf(errno);
            ::close(fd);
            Abandon(*dialog, path, kCreateDiskImageFailed);
            ShowSystemErrorMessage(error);
            return kCreateDiskImageFailed;
        }
        ::close(fd);
        dialog->SetSecondText(LoadResString(kFormatText));
    }

    if (dialog->IsCancelled())
        return Abandon(*dialog, path, kCreateDiskImageCancelled);
    dialog->SetPos(1);
    dialog->SetRange(0, 100);
    SetCurrentDiskImageDialog(dialog.get());

    const int rc = ext2::FormatExt2Volume(formatTarget.c_str(), static_cast<ULONG>(size / 1024),
                                          FormatProgressCallback, FormatCancelledCallback);
    const DWORD formatError = GetLastError();
    if (dialog->IsCancelled())
        return Abandon(*dialog, path, kCreateDiskImageCancelled);
    SetCurrentDiskImageDialog(nullptr);
    dialog->End();
    if (rc != 0) {
        // The file stays as written; the user learns why it is unusable.
        ShowSystemErrorMessage(formatError);
        return kCreateDiskImageFailed;
    }
    return kCreateDiskImageDone;
}

} // namespace kestrune
