#include "kestrune/core/rootfolders/FileManagerLauncher.h"

#include <cerrno>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "platform/paths/LocalPath.h"

extern char** environ;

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
    std::string program = "xdg-open";
    std::string arg = posixPath;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    // The opener usually hands the folder to a running file manager and ends
    // at once; a thread of its own collects it so no zombie is left.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace kestrune
