#pragma once
// A progress window for tests: it records every call and can be cancelled
// as a user would. FakeProgressWindows installs itself as the factory while
// it lives and keeps the record of each window it made, also after the
// dialog that used it is gone.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrune/core/progress/IProgressWindow.h"

namespace kestrune::testing {

struct FakeProgressRecord {
    mutable std::mutex mutex;
    ProgressAnimation animation = ProgressAnimation::Transfer;
    bool started = false;
    bool marquee = false;
    bool stopped = false;
    bool destroyed = false;
    std::string title;
    std::string lines[3];
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::vector<std::string> calls; // "Start", "SetProgress 3000/2000", ...
    std::atomic<bool> cancelled{false};

    void Cancel() { cancelled = true; }
    std::vector<std::string> Calls() const;
};

class FakeProgressWindow : public IProgressWindow {
public:
    explicit FakeProgressWindow(std::shared_ptr<FakeProgressRecord> record);
    ~FakeProgressWindow() override;

    void SetAnimation(ProgressAnimation animation) override;
    void Start(bool marquee) override;
    void SetTitle(std::string_view title) override;
    void SetLine(int line, std::string_view text, bool compactPath) override;
    void SetProgress(std::uint64_t done, std::uint64_t total) override;
    void Stop() override;
    bool HasUserCancelled() const noexcept override;

private:
    std::shared_ptr<FakeProgressRecord> record_;
};

class FakeProgressWindows {
public:
    // Installs the fake factory; failing = true makes the factory return null.
    explicit FakeProgressWindows(bool failing = false);
    // Restores the headless default.
    ~FakeProgressWindows();

    std::size_t Count() const;
    std::shared_ptr<FakeProgressRecord> At(std::size_t i) const;
    std::shared_ptr<FakeProgressRecord> Last() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeProgressRecord>> records_;
};

} // namespace kestrune::testing
