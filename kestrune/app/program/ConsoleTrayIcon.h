#pragma once
// The tray icon where the desktop shows no system tray: every change still
// goes to the inner icon, and what a user would have read at the icon (its
// tip when it changes, each balloon) is also written as one line to a
// stream after the program's name, so a terminal shows it.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/TrayIcon.h"

namespace kestrune::program {

class ConsoleTrayIcon : public ui::ITrayIcon {
public:
    ConsoleTrayIcon(std::shared_ptr<ui::ITrayIcon> inner, std::string program,
                    std::FILE* out = stdout)
        : inner_(std::move(inner)), program_(std::move(program)), out_(out) {}

    bool Add(int iconId, const std::string& tip) override;
    bool SetIcon(int iconId) override { return inner_->SetIcon(iconId); }
    bool SetIconAndTip(int iconId, const std::string& tip) override;
    bool SetTip(const std::string& tip) override;
    bool ShowBalloon(const std::string& text, const std::string& title, DWORD infoFlags,
                     DWORD timeoutMs) override;
    bool Remove() override { return inner_->Remove(); }
    void SetContextMenu(QMenu* menu) override { inner_->SetContextMenu(menu); }
    void SetClickHandler(std::function<void()> onClick) override {
        inner_->SetClickHandler(std::move(onClick));
    }
    void SetTaskbarCreatedHandler(std::function<void()> onCreated) override {
        inner_->SetTaskbarCreatedHandler(std::move(onCreated));
    }

private:
    void Tip(const std::string& tip);
    void Line(const std::string& text);

    std::shared_ptr<ui::ITrayIcon> inner_;
    std::string program_;
    std::FILE* out_;
    std::mutex mutex_;
    std::string lastTip_; // under mutex_
};

} // namespace kestrune::program
