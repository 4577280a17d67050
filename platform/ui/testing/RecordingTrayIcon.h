#pragma once
// A tray icon that records what it is told, for tests on a platform without
// a tray. Safe from any thread.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/TrayIcon.h"

namespace kestrune::ui::testing {

class RecordingTrayIcon : public ITrayIcon {
public:
    struct Balloon {
        std::string text;
        std::string title;
        DWORD infoFlags = 0;
        DWORD timeoutMs = 0;
    };

    bool Add(int iconId, const std::string& tip) override;
    bool SetIcon(int iconId) override;
    bool SetIconAndTip(int iconId, const std::string& tip) override;
    bool SetTip(const std::string& tip) override;
    bool ShowBalloon(const std::string& text, const std::string& title, DWORD infoFlags,
                     DWORD timeoutMs) override;
    bool Remove() override;
    void SetContextMenu(QMenu* menu) override;
    void SetClickHandler(std::function<void()> onClick) override;
    void SetTaskbarCreatedHandler(std::function<void()> onCreated) override;

    // The icon as it stands.
    bool Visible() const;
    int Icon() const;
    std::string Tip() const;
    std::vector<Balloon> Balloons() const;
    // Every call in order: "add 284 <tip>", "icon 272", "icontip 272 <tip>",
    // "tip <tip>", "balloon <title>|<text>", "remove".
    std::vector<std::string> Calls() const;
    void ClearCalls();

    // The user's actions (GUI thread): a left click; opening the popup (its
    // aboutToShow runs, nothing is shown); the tray host restarting.
    void Click();
    QMenu* OpenMenu();
    void RestartTaskbar();

private:
    void Record(std::string call);

    mutable std::mutex mutex_;
    bool visible_ = false;
    int icon_ = 0;
    std::string tip_;
    std::vector<Balloon> balloons_;
    std::vector<std::string> calls_;
    QMenu* menu_ = nullptr;
    std::function<void()> onClick_;
    std::function<void()> onCreated_;
};

} // namespace kestrune::ui::testing
