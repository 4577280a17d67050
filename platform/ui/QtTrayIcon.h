#pragma once
// The tray icon on Qt's QSystemTrayIcon. Made on the GUI thread; every change
// is posted to the GUI thread, so any thread may call it and none waits.
// Qt adds the icon again by itself when the tray host restarts.
#include <functional>
#include <memory>

#include "platform/ui/TrayIcon.h"

class QIcon;
class QSystemTrayIcon;

namespace kestrune::ui {

class QtTrayIcon : public ITrayIcon {
public:
    // Draws the icon of a resource number.
    using IconProvider = std::function<QIcon(int iconId)>;

    explicit QtTrayIcon(IconProvider icons);
    ~QtTrayIcon() override;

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

    // Whether the desktop shows a tray at all (the offscreen platform does not).
    static bool IsTrayAvailable();

private:
    struct State;
    bool Post(std::function<void(QSystemTrayIcon&)> change);

    std::shared_ptr<State> state_;
};

} // namespace kestrune::ui
