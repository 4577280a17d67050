#pragma once
// The notification-area icon. ITrayIcon is the port a real tray (Qt's
// QSystemTrayIcon) or a recording fake implements; CTrayIconRecord is what
// a window talks to: it cuts texts to the icon record's fields, keeps the
// installed flag and lets one change at a time reach the port, whatever
// thread asks.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win/WinTypes.h"

class QMenu;

namespace kestrune::ui {

// Balloon kinds (the notification icon's info flags).
constexpr DWORD NIIF_NONE = 0x0;
constexpr DWORD NIIF_INFO = 0x1;
constexpr DWORD NIIF_WARNING = 0x2;
constexpr DWORD NIIF_ERROR = 0x3;

// Longest texts of the icon record, in UTF-16 units.
constexpr std::size_t kMaxTipUnits = 127;
constexpr std::size_t kMaxBalloonTextUnits = 255;
constexpr std::size_t kMaxBalloonTitleUnits = 63;

// Icons are named by their resource number; the implementation draws them.
class ITrayIcon {
public:
    virtual ~ITrayIcon() = default;

    // Every call may come from any thread and must return at once.
    virtual bool Add(int iconId, const std::string& tip) = 0;
    virtual bool SetIcon(int iconId) = 0;
    virtual bool SetIconAndTip(int iconId, const std::string& tip) = 0;
    virtual bool SetTip(const std::string& tip) = 0;
    virtual bool ShowBalloon(const std::string& text, const std::string& title, DWORD infoFlags,
                             DWORD timeoutMs) = 0;
    virtual bool Remove() = 0;

    // GUI thread only. The popup shown on a right click (its aboutToShow
    // signal is the place to prepare it); not owned.
    virtual void SetContextMenu(QMenu* menu) = 0;
    // GUI thread only. Run on the GUI thread for a left click.
    virtual void SetClickHandler(std::function<void()> onClick) = 0;
    // GUI thread only. Run when the tray host restarted and icons must be
    // added again (a tray that re-adds its icon by itself never calls it).
    virtual void SetTaskbarCreatedHandler(std::function<void()> onCreated) = 0;
};

class CTrayIconRecord {
public:
    explicit CTrayIconRecord(std::shared_ptr<ITrayIcon> port);

    // NIM_ADD: icon, tip (cut to 127 units); marks the icon installed.
    bool AddIcon(int iconId, const std::string& tip);
    bool ChangeIcon(int iconId);
    bool ChangeIconAndTip(int iconId, const std::string& tip);
    bool SetTip(const std::string& tip);
    // Text cut to 255 units, title to 63.
    bool ShowBalloon(const std::string& text, const std::string& title, DWORD infoFlags,
                     DWORD timeoutMs);
    // NIM_DELETE when installed.
    bool RemoveIcon();
    bool IsInstalled() const;

    ITrayIcon& Port() { return *port_; }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ITrayIcon> port_;
    bool installed_ = false;
};

} // namespace kestrune::ui
