#pragma once
// What the tray's modal dialogs share: the Qt window their OnInitDialog
// makes, the end code, and DoModal around them.
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

#include "kestrune/core/log/CAbstractObject.h"

class QWidget;

namespace kestrune {

class CModalDialog : public CAbstractObject {
public:
    ~CModalDialog() override;

    // GUI thread: runs the dialog modal over parent; returns its end code.
    int DoModal(QWidget* parent);
    // GUI thread: makes and fills the window (for DoModal and tests).
    virtual void OnInitDialog(QWidget* parent) = 0;
    // Ends the dialog with code.
    void EndDialog(int code);

    QDialog* Window() const { return dialog_.data(); }
    // The end code once the dialog ended, -1 before.
    int EndCode() const { return endCode_; }

protected:
    // Makes the window over parent with title and the application's icon;
    // Escape and the close box call onReject.
    QDialog* MakeWindow(QWidget* parent, const QString& title, std::function<void()> onReject);
    // Runs work on a helper while the window thread goes on serving and the
    // window takes no input; returns once work is done. For everything that
    // may wait for the engine, a phone or another process (the drive
    // services).
    void RunOffWindowThread(const std::function<void()>& work);

private:
    QPointer<QDialog> dialog_;
    int endCode_ = -1;
};

} // namespace kestrune
