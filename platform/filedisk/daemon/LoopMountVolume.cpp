// The kernel's ext2 driver on a loop device: kestrune-loopmount sets the
// device up (directly or through udisks2), mounts it, and takes both down
// when told to or when kestrunefd is gone.
#include "platform/filedisk/daemon/AttachedVolume.h"
#include "platform/filedisk/daemon/ChildProcess.h"
#include "platform/filedisk/daemon/ImageSuperblock.h"
#include "platform/filedisk/loopmount/LoopMountLines.h"
#include "platform/win/Win32Error.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kestrune::filedisk {

namespace {

namespace lines = loopmount;

// The helper's standard output, read a line at a time with a bound.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    ~LineReader() { Close(); }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // The next line; nullopt at the end of the output or after timeout.
    std::optional<std::string> Next(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (fd_ < 0 || left.count() <= 0)
                return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return std::nullopt;
            char chunk[512];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                Close();
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::string buffer_;
};

bool StartsWith(const std::string& s, const char* word) {
    const std::string w = std::string(word) + " ";
    return s.rfind(w, 0) == 0;
}

class LoopMountVolume : public AttachedVolume {
public:
    LoopMountVolume(pid_t pid, int commands, int answers, std::chrono::milliseconds answerTimeout)
        : pid_(pid), commands_(commands), answers_(answers), answerTimeout_(answerTimeout) {}
    ~LoopMountVolume() override { Finish(std::chrono::milliseconds(0)); }

    void SetPath(std::string path) { path_ = std::move(path); }
    const std::string& Path() const override { return path_; }
    LineReader& Answers() { return answers_; }

    bool Ended() override {
        if (pid_ < 0 || !ChildEnded(pid_))
            return false;
        pid_ = -1; // it took its volume down before it ended
        return true;
    }

    int Unmount(bool lazy) override {
        if (pid_ < 0 || commands_ < 0)
            return 0;
        const std::string command =
            std::string(lazy ? lines::kUnmountLazy : lines::kUnmount) + "\n";
        if (::write(commands_, command.data(), command.size()) !=
            static_cast<ssize_t>(command.size()))
            return 0; // the helper is gone, and took its volume down first
        const auto answer = answers_.Next(answerTimeout_);
        if (!answer)
            return ChildEnded(pid_) ? 0 : ETIMEDOUT;
        if (*answer == lines::kUnmounted)
            return 0;
        if (*answer == lines::kBusy)
            return EBUSY;
        if (StartsWith(*answer, lines::kError))
            return std::atoi(answer->c_str() + std::string(lines::kError).size() + 1);
        return EIO;
    }

    void Finish(std::chrono::milliseconds timeout) override {
        // The end of its input: it takes down what is still up, then ends.
        if (commands_ >= 0)
            ::close(commands_);
        commands_ = -1;
        EndChild(pid_, timeout);
        pid_ = -1;
        answers_.Close();
    }

private:
    pid_t pid_;
    int commands_;
    LineReader answers_;
    std::chrono::milliseconds answerTimeout_;
    std::string path_;
};

} // namespace

AttachOutcome AttachWithLoopMount(AttachWay way, const AttachPrograms& programs, int fd,
                                  const std::string& image, const std::string& dir) {
    AttachOutcome outcome;
    // The kernel checks a user's rights on the volume itself: the desktop
    // user gets the root folder the formatter gave to root.
    if (way == AttachWay::Udisks && ::geteuid() != 0) {
        if (const DWORD e = GiveRootFolderTo(image, ::geteuid(), ::getegid()); e != ERROR_SUCCESS) {
            outcome.error = e;
            outcome.note = "cannot give the root folder to this user";
            return outcome;
        }
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        outcome.error = Win32ErrorFromErrno(errno);
        return outcome;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        outcome.error = Win32ErrorFromErrno(errno);
        ::close(in[0]);
        ::close(in[1]);
        return outcome;
    }
    process::SpawnOptions options;
    options.in = process::Stream::ToFd(in[0]);
    options.out = process::Stream::ToFd(out[1]);
    const pid_t pid =
        StartChild({programs.Loopmount, "--way", AttachWayName(way), image, dir}, fd, options);
    const int spawnError = errno;
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        outcome.error = Win32ErrorFromErrno(spawnError);
        outcome.note = "cannot run " + programs.Loopmount;
        return outcome;
    }
    auto volume = std::make_unique<LoopMountVolume>(pid, in[1], out[0], programs.EndTimeout);
    // Every step of the helper has its own bound; this one only guards
    // against a helper that hangs.
    const auto first = volume->Answers().Next(programs.StartTimeout * 3);
    if (first && StartsWith(*first, lines::kMounted)) {
        // "mounted DEVICE PATH": the path is the rest of the line.
        const std::string rest = first->substr(std::string(lines::kMounted).size() + 1);
        const auto blank = rest.find(' ');
        if (blank != std::string::npos) {
            volume->SetPath(rest.substr(blank + 1));
            outcome.kind = AttachOutcome::Kind::Attached;
            outcome.note = "on " + rest.substr(0, blank) +
                           (way == AttachWay::Kernel
                                ? " with the kernel's ext2 driver"
                                : " with the kernel's ext2 driver through udisks2, mounted at " +
                                      volume->Path());
            outcome.volume = std::move(volume);
            return outcome;
        }
    }
    volume->Finish(programs.EndTimeout);
    const std::string line = first.value_or("");
    auto after = [&](const char* word) { return line.substr(std::string(word).size() + 1); };
    if (StartsWith(line, lines::kUnavailable)) {
        outcome.kind = AttachOutcome::Kind::Unavailable;
        outcome.note = after(lines::kUnavailable);
    } else if (StartsWith(line, lines::kRefused)) {
        outcome.kind = AttachOutcome::Kind::Refused;
        outcome.note = after(lines::kRefused);
    } else if (StartsWith(line, lines::kFailed)) {
        const std::string rest = after(lines::kFailed);
        const int e = std::atoi(rest.c_str());
        outcome.error = e > 0 ? Win32ErrorFromErrno(e) : ERROR_GEN_FAILURE;
        outcome.note = rest.substr(std::min(rest.size(), rest.find(' ') + 1));
    } else {
        outcome.error = ERROR_GEN_FAILURE;
        outcome.note = first ? "kestrune-loopmount said \"" + line + "\""
                             : "kestrune-loopmount did not answer";
    }
    return outcome;
}

} // namespace kestrune::filedisk
