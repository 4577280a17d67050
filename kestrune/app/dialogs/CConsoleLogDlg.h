#pragma once
// The log window: receives every line of the application log and keeps the
// newest 32766 characters, dropping the oldest in blocks of 1024. "System"
// writes the version of every module of the product to the log.
//
// Receive runs on whatever thread writes the log (with the log's lock held):
// it adds the text to what waits for the window and, unless a delivery is
// on its way already, posts one to the GUI thread, so lines keep their order
// and never interleave. The GUI thread takes everything that waits at once,
// at most every kDeliveryInterval: however fast lines come, the window lays
// out and paints its text a few times a second, not once per line.
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kestrune/core/log/CAbstractObject.h"
#include "kestrune/core/log/ILogReceiver.h"

class QPlainTextEdit;
class QWidget;

namespace kestrune {

class CApplicationLog;
class IDialogOwner;

class CConsoleLogDlg : public CAbstractObject, public ILogReceiver {
public:
    static constexpr int kTextLimit = 32766; // UTF-16 units the window holds
    static constexpr int kTrimBlock = 1024;  // units dropped at a time
    static constexpr std::chrono::milliseconds kDeliveryInterval{100};

    explicit CConsoleLogDlg(IDialogOwner* owner);
    // A log other than the process's (tests).
    CConsoleLogDlg(IDialogOwner* owner, CApplicationLog& log);
    ~CConsoleLogDlg() override;

    const char* GetClassName() const override { return "CConsoleLogDlg"; }

    // GUI thread: makes the window (hidden) and attaches it as the log's
    // receiver. False when it could not be made.
    bool Create();
    QWidget* Window() const { return window_.data(); }

    void Receive(const char* text) override;

    // GUI thread: the buttons and commands.
    void OnClear();
    void OnClose();
    void OnAppExit() { OnClose(); }
    void OnSystem();

    // GUI thread: the window's text as received (lines end in "\r\n"),
    // what waits for the next delivery included.
    const QString& Text() {
        Deliver();
        return text_;
    }

    // Where the module dump looks for the product's modules: the folder of
    // the program with its trailing "/" (the program's own folder unless a
    // test gives another).
    void SetModuleFolder(const std::string& folder) { moduleFolder_ = folder; }

    // Called on the GUI thread with each piece of text the window received,
    // once it is shown (line ends "\n"): a program run from a terminal
    // repeats its log window there.
    void SetEcho(std::function<void(const std::string&)> echo) { echo_ = std::move(echo); }

private:
    // What Receive handed over and the window has not shown yet.
    struct Waiting {
        std::mutex mutex;
        std::vector<std::string> texts; // one per Receive, in order
        bool posted = false;
    };

    // GUI thread: shows what waits now, or once kDeliveryInterval has
    // passed since the last delivery.
    void DeliverSoon();
    // GUI thread: shows what waits.
    void Deliver();
    // Adds one received text to text_ by the window's rule; counts the
    // units dropped from its front and whether the edit must be filled anew.
    void Append(const QString& chunk, int* dropped, bool* refill);

    IDialogOwner* owner_;
    Waiting waiting_;
    std::chrono::steady_clock::time_point delivered_{}; // GUI thread
    CApplicationLog& log_;
    QPointer<QWidget> window_;
    QPointer<QPlainTextEdit> edit_;
    QString text_;
    std::string moduleFolder_;
    std::function<void(const std::string&)> echo_;
    bool attached_ = false;
};

} // namespace kestrune
