#include "kestrune/core/rootfolders/FileManagerLauncher.h"

#include <mutex>

#include "platform/paths/LocalPath.h"
#include "platform/process/Spawn.h"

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
    // Both verbs open the folder; what the result shows is not looked at.
    const paths::MappedPath mapped = paths::MapLocalPath(localPath, paths::DriveView::User);
    if (mapped) {
        LaunchFileManager(mapped.path);
    }
}

bool LaunchFileManager(const std::string& posixPath) {
    process::SpawnOptions options;
    options.searchPath = true;
    const pid_t pid = process::Spawn({"xdg-open", posixPath}, options);
    if (pid < 0) {
        return false;
    }
    // The opener usually hands the folder to a running file manager and ends
    // at once; a thread of its own collects it so no zombie is left.
    process::ReapInBackground(pid);
    return true;
}

} // namespace kestrune
