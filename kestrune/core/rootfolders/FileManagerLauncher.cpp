#include "kestrune/core/rootfolders/FileManagerLauncher.h"

#include <cstring>
#include <mutex>

#include "kestrune/core/log/CApplicationLog.h"
#include "platform/desktop/FolderOpener.h"
#include "platform/paths/LocalPath.h"

namespace kestrune {
namespace {

std::mutex& OpenerMutex() {
    static std::mutex m;
    return m;
}

FileManagerOpener& Opener() {
    static FileManagerOpener opener;
    return opener;
}

void SayNotStarted(const std::string& path, const std::string& why) {
    CApplicationLog::Instance().Write("SYSTEM: No file manager could be started for %s: %s",
                                      path.c_str(), why.c_str());
}

} // namespace

void SetFileManagerOpener(FileManagerOpener opener) {
    std::lock_guard lock(OpenerMutex());
    Opener() = std::move(opener);
}

void OpenInFileManager(const std::string& localPath, const char* verb) {
    FileManagerOpener opener;
    {
        std::lock_guard lock(OpenerMutex());
        opener = Opener();
    }
    if (opener) {
        opener(localPath, verb);
        return;
    }
    // Both verbs open the folder.
    const paths::MappedPath mapped = paths::MapLocalPath(localPath, paths::DriveView::User);
    if (!mapped) {
        return;
    }
    if (!desktop::HasDisplay()) {
        // A phone that arrives where no desktop is shown (a server, a
        // session without a display) has nothing to show its folder on.
        if (std::strcmp(verb, "explore") != 0) {
            SayNotStarted(mapped.path, "no display");
        }
        return;
    }
    desktop::OpenFolder(mapped.path, [path = mapped.path](const std::string& failure) {
        if (!failure.empty()) {
            SayNotStarted(path, failure);
        }
    });
}

} // namespace kestrune
