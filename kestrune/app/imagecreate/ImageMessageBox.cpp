/*
 * Routes the image-creation message boxes through a handler that can be replaced, with a fallback
 * that prints to the error output. The handler is kept in a function-local static guarded by its
 * own mutex. ShowSystemErrorMessage turns an error code into a fixed English text and shows it
 * with the error icon through the same path.
 */
#include "kestrune/app/imagecreate/ImageMessageBox.h"

#include "platform/win/MessageBox.h"
#include "platform/win/Win32Error.h"
#include "resources/StringTable.h"

#include <cstdio>
#include <mutex>

namespace kestrune {

namespace {

constexpr unsigned kCaptionString = 143;

// Function-local statics are built on first use, so the mutex and handler exist before any call
// needs them.
std::mutex& HandlerMutex() {
    static std::mutex m;
    return m;
}

MessageBoxHandler& Handler() {
    static MessageBoxHandler handler;
    return handler;
}

} // namespace

void SetImageMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    Handler() = std::move(handler);
}

int ShowImageMessageBox(const std::string& caption, const std::string& text, DWORD style) {
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(HandlerMutex());
        // The handler is copied under the lock and called after it is released. A handler that
        // waits for the user therefore never holds the mutex, and a new handler can be installed
        // meanwhile.
        handler = Handler();
    }
    if (handler)
        return handler(caption, text, style);
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    // Without a handler, a plain OK box is taken as answered OK. Any other button set is answered
    // Cancel, so a Yes/No/Cancel question cancels.
    return (style & 0xF) == MB_OK ? IDOK : IDCANCEL;
}

std::string SystemErrorText(DWORD code) {
    switch (code) {
    case ERROR_SUCCESS:
        return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND:
        return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_NOT_ENOUGH_MEMORY:
    // Both out-of-memory codes share one text.
    case ERROR_OUTOFMEMORY:
        return "Not enough memory resources are available to process this command.";
    case ERROR_NOT_READY:
        return "The device is not ready.";
    case ERROR_WRITE_FAULT:
        return "The system cannot write to the specified device.";
    case ERROR_GEN_FAILURE:
        return "A device attached to the system is not functioning.";
    case ERROR_SHARING_VIOLATION:
        return "The process cannot access the file because it is being used by another process.";
    case ERROR_LOCK_VIOLATION:
        return "The process cannot access the file because another process has locked a "
               "portion of the file.";
    case ERROR_NOT_SUPPORTED:
        return "The request is not supported.";
    case ERROR_FILE_EXISTS:
        return "The file exists.";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case ERROR_DISK_FULL:
        return "There is not enough space on the disk.";
    case ERROR_INVALID_NAME:
        return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_BUSY:
        return "The requested resource is in use.";
    case ERROR_ALREADY_EXISTS:
        return "Cannot create a file when that file already exists.";
    case ERROR_FILENAME_EXCED_RANGE:
        return "The filename or extension is too long.";
    case ERROR_DIRECTORY:
        return "The directory name is invalid.";
    case ERROR_CANCELLED:
        return "The operation was canceled by the user.";
    default:
        // Codes without a text of their own show their number, for example "Unknown error (87)."
        return "Unknown error (" + std::to_string(code) + ").";
    }
}

void ShowSystemErrorMessage(DWORD code) {
    ShowImageMessageBox(LoadResString(kCaptionString), SystemErrorText(code), MB_ICONERROR);
}

} // namespace kestrune
