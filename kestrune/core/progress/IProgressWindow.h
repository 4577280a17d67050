#pragma once
// The window a progress dialog shows. The engine never draws anything itself:
// the application installs a factory that makes real windows (posted to the
// GUI thread), programs without a GUI get headless windows, and tests use a
// recording fake. Every call must return at once and be safe from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace kestrune {

// The two animations the dialog plays above its text.
enum class ProgressAnimation : int {
    Transfer = 299,   // a file copied to or from the phone
    FolderSync = 300, // a folder or the whole drive synchronised
};

class IProgressWindow {
public:
    virtual ~IProgressWindow() = default;

    virtual void SetAnimation(ProgressAnimation animation) = 0;
    // Shows the window; marquee shows a moving bar instead of a fraction,
    // otherwise the remaining time is estimated from the progress.
    virtual void Start(bool marquee) = 0;
    virtual void SetTitle(std::string_view title) = 0;
    // line is 1 to 3; compactPath shortens long paths in the middle.
    virtual void SetLine(int line, std::string_view text, bool compactPath) = 0;
    virtual void SetProgress(std::uint64_t done, std::uint64_t total) = 0;
    virtual void Stop() = 0;
    virtual bool HasUserCancelled() const noexcept = 0;
};

using ProgressWindowFactory = std::function<std::unique_ptr<IProgressWindow>()>;

// Installs the factory every later progress dialog uses. An empty factory,
// or one that returns null, leaves dialogs without a window (the operation
// then runs without visible progress and cannot be cancelled through it).
// The default factory makes headless windows.
void SetProgressWindowFactory(ProgressWindowFactory factory);

// A window from the installed factory, or null.
std::unique_ptr<IProgressWindow> CreateProgressWindow();

} // namespace kestrune
