#pragma once
// The log window: receives every line of the application log and keeps the
// newest 32766 characters, dropping the oldest in blocks of 1024. "System"
// writes the version of every module of the product to the log.
//
// Receive runs on whatever thread writes the log (with the log's lock held):
// it copies the text and posts it to the GUI thread, so lines keep their
// order and never interleave.
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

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

    // GUI thread: the window's text as received (lines end in "\r\n").
    const QString& Text() const { return text_; }

    // Where the module dump looks for the product's modules: the folder of
    // the program with its trailing "/" (the program's own folder unless a
    // test gives another).
    void SetModuleFolder(const std::string& folder) { moduleFolder_ = folder; }

    // Called on the GUI thread with each piece of text the window received,
    // once it is shown (line ends "\n"): a program run from a terminal
    // repeats its log window there.
    void SetEcho(std::function<void(const std::string&)> echo) { echo_ = std::move(echo); }

private:
    void Append(const QString& chunk);

    IDialogOwner* owner_;
    CApplicationLog& log_;
    QPointer<QWidget> window_;
    QPointer<QPlainTextEdit> edit_;
    QString text_;
    std::string moduleFolder_;
    std::function<void(const std::string&)> echo_;
    bool attached_ = false;
};

} // namespace kestrune
