#include "kestrune/app/imagecreate/CreateDiskImage.h"

#include "kestrune/app/ext2/Ext2Formatter.h"
#include "kestrune/app/imagecreate/CCreateDiskImageDlg.h"
#include "kestrune/app/imagecreate/ImageMessageBox.h"
#include "kestrune/app/imagecreate/ImageSize.h"
#include "kestrune/app/mount/DriveLetters.h"
#include "kestrune/app/mount/ImageMount.h"
#include "kestrune/app/shellop/CShellFileOperation.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/settings/ImageLocation.h"
#include "platform/paths/LocalPath.h"
#include "platform/paths/Locations.h"
#include "platform/win/MessageBox.h"
#include "platform/win/Win32Error.h"
#include "resources/StringTable.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <optional>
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

// The image file: its POSIX path, and the name the formatter is given.
struct ImageFile {
    std::string path;
    std::string formatTarget;
};

// The Image setting as an image file; a box and nothing when it is not set
// or cannot be placed.
std::optional<ImageFile> LocateImage(const std::string& caption) {
    bool inDataFolder = false;
    const std::string image = ImageLocation(&inDataFolder);
    if (image.empty() || (inDataFolder && !paths::EnsureDir(paths::DataDir(), 0700))) {
        ShowImageMessageBox(caption, "Cannot locate image file", MB_TOPMOST | MB_ICONERROR);
        return std::nullopt;
    }
    // The file calls use the path without the NT prefix; the formatter takes
    // an NT name as stored.
    const std::string local = ReplaceAll(image, "\\?\?\\", "");
    const paths::MappedPath mapped = paths::MapLocalPath(local, paths::DriveView::Engine);
    if (!mapped) {
        ShowSystemErrorMessage(mapped.error);
        return std::nullopt;
    }
    return ImageFile{mapped.path, image.front() == '\\' ? image : mapped.path};
}

// Unmounts the drive of the Drive setting, quietly.
void UnmountStoredDrive() {
    std::string drive;
    if (SUCCEEDED(CSystemProperties::Instance().GetDrive(drive, HKEY_CURRENT_USER)) &&
        !drive.empty() && std::isalpha(static_cast<unsigned char>(drive[0])))
        UnmountImage(UpperDriveLetter(drive[0]), TRUE);
}

// The opened image file: a new file, or an older image emptied for
// replacing; without a descriptor, the call's result.
struct OpenedImage {
    int fd = -1;
    bool replaced = false;
    DWORD result = kCreateDiskImageDone;
};

// Creates the image file. An existing one is replaced only when the user
// answers No to the question (Yes keeps it, Cancel cancels), and never
// while it is attached.
OpenedImage OpenImageFile(const std::string& path, const std::string& caption, int count,
                          int unit) {
    OpenedImage opened;
    for (;;) {
        const int mode = opened.replaced ? O_TRUNC : O_EXCL;
        opened.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | mode, 0600);
        if (opened.fd >= 0)
            return opened;
        const DWORD error = ErrorOf(errno);
        if (error != ERROR_FILE_EXISTS || opened.replaced) {
            ShowSystemErrorMessage(error);
            opened.result = kCreateDiskImageFailed;
            return opened;
        }
        struct stat st {};
        const ULONGLONG existing = ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
        std::string question = LoadResString(kExistingImageQuestion);
        question = ReplaceAll(question, "###", ScaledSizeText(existing));
        question = ReplaceAll(question, "@@@", std::to_string(count) + SizeUnitTable[unit].Name);
        const int answer =
            ShowImageMessageBox(caption, question, MB_TOPMOST | MB_ICONWARNING | MB_YESNOCANCEL);
        if (answer != IDNO) {
            opened.result = answer == IDYES ? kCreateDiskImageDone : kCreateDiskImageCancelled;
            return opened;
        }
        // An attached image is still served as a drive: replacing it would
        // lose every later write to the drive.
        if (IsImageHeld(path)) {
            ShowSystemErrorMessage(ERROR_SHARING_VIOLATION);
            opened.result = kCreateDiskImageFailed;
            return opened;
        }
        DeleteImageFile(path);
        opened.replaced = true;
    }
}

// Writes size zero bytes to fd (and closes it), stepping the dialog's bar
// a block at a time. A failed or cancelled fill ends the dialog and leaves
// no image behind.
DWORD ZeroFillImage(int fd, ULONGLONG size, const std::string& path, CCreateDiskImageDlg& dialog) {
    const ULONGLONG blocks = size / kZeroBlock;
    dialog.SetRange(0, static_cast<int>(blocks));
    const std::vector<char> zeros(kZeroBlock, 0);
    auto fail = [&] {
        const DWORD error = ErrorOf(errno);
        ::close(fd);
        Abandon(dialog, path, kCreateDiskImageFailed);
        ShowSystemErrorMessage(error);
        return kCreateDiskImageFailed;
    };
    for (ULONGLONG i = 0; i < blocks; ++i) {
        if (!WriteAll(fd, zeros.data(), zeros.size()))
            return fail();
        if (dialog.IsCancelled()) {
            ::close(fd);
            return Abandon(dialog, path, kCreateDiskImageCancelled);
        }
        dialog.Step();
    }
    if (size % kZeroBlock != 0 && !WriteAll(fd, zeros.data(), size % kZeroBlock))
        return fail();
    ::close(fd);
    return kCreateDiskImageDone;
}

// Formats the image as ext2 with the dialog's bar showing the progress. A
// cancelled format leaves no image behind; a failed one leaves the file as
// written.
DWORD FormatImage(CCreateDiskImageDlg& dialog, const ImageFile& image, ULONGLONG size) {
    if (dialog.IsCancelled())
        return Abandon(dialog, image.path, kCreateDiskImageCancelled);
    dialog.SetPos(1);
    dialog.SetRange(0, 100);
    SetCurrentDiskImageDialog(&dialog);

    const int rc =
        ext2::FormatExt2Volume(image.formatTarget.c_str(), static_cast<ULONG>(size / 1024),
                               FormatProgressCallback, FormatCancelledCallback);
    const DWORD formatError = GetLastError();
    if (dialog.IsCancelled())
        return Abandon(dialog, image.path, kCreateDiskImageCancelled);
    SetCurrentDiskImageDialog(nullptr);
    dialog.End();
    if (rc != 0) {
        // The user learns why the file is unusable.
        ShowSystemErrorMessage(formatError);
        return kCreateDiskImageFailed;
    }
    return kCreateDiskImageDone;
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
    if (::unlink(path.c_str()) == 0)
        return TRUE;
    const DWORD error = ErrorOf(errno);
    // A plain delete that fails gets one more try through the shell's file
    // operation, silent and without undo, as the desktop would delete it.
    CShellFileOperation operation;
    if (operation.AddSource(path)) {
        operation.SetOperation(FO_DELETE, nullptr, TRUE, FALSE, FALSE, TRUE, FALSE, TRUE, FALSE);
        if (operation.Execute())
            return TRUE;
    }
    SetLastError(error);
    return FALSE;
}

DWORD CreateDiskImage(HKEY sizeRoot) {
    const std::string caption = LoadResString(kCaption);
    const std::optional<ImageFile> image = LocateImage(caption);
    if (!image)
        return kCreateDiskImageFailed;
    UnmountStoredDrive();

    int count = 0;
    int unit = 0;
    GetImageSizeSetting(count, unit, sizeRoot);
    const ULONGLONG size = ImageSizeBytes(count, unit);

    const OpenedImage opened = OpenImageFile(image->path, caption, count, unit);
    if (opened.fd < 0)
        return opened.result;
    std::unique_ptr<CCreateDiskImageDlg> dialog;
    if (!opened.replaced) {
        const int rc = SizeNewFile(opened.fd, size);
        ::close(opened.fd);
        if (rc != 0) {
            ShowSystemErrorMessage(ErrorOf(rc));
            return kCreateDiskImageFailed;
        }
        dialog = ShowCreateDiskImageDialog(LoadResString(kGeneratedText),
                                           LoadResString(kFormattingText));
    } else {
        dialog =
            ShowCreateDiskImageDialog(LoadResString(kGeneratedText), LoadResString(kZeroFillText));
        const DWORD filled = ZeroFillImage(opened.fd, size, image->path, *dialog);
        if (filled != kCreateDiskImageDone)
            return filled;
        dialog->SetSecondText(LoadResString(kFormatText));
    }
    return FormatImage(*dialog, *image, size);
}

} // namespace kestrune
