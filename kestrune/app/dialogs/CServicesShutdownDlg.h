#pragma once
// The progress dialog shown while the drive service waits for an idle drive
// before going offline or exiting. It is also the counter of that wait: the
// waiting thread sets the range and position and asks whether the user
// gave up ("Close").
//
// The window lives on the GUI thread; the counter may be used from any
// thread (positions are posted to the window). The object is shared by the
// window and the waiting caller, so whoever lets go last frees it.
#include <QDialog>
#include <QPointer>
#include <QProgressBar>

#include <atomic>
#include <memory>

#include "kestrune/core/driver/IShutdownCounter.h"
#include "kestrune/core/log/CAbstractObject.h"

class QDialog;
class QProgressBar;

namespace kestrune {

class CServicesShutdownDlg : public CAbstractObject,
                             public IShutdownCounter,
                             public std::enable_shared_from_this<CServicesShutdownDlg> {
public:
    static constexpr int IDC_CLOSE = 1038;

    CServicesShutdownDlg();
    ~CServicesShutdownDlg() override;

    const char* GetClassName() const override { return "CServicesShutdownDlg"; }

    // GUI thread: makes and shows the window; the counter is live from here.
    void OnInitDialog();
    // GUI thread: the user closed the dialog ("Close", Escape, close box).
    void OnCloseCmd();
    // Any thread: ends the dialog with code (the waiting caller, once the
    // wait is over and the user did not close it).
    void EndDialog(int code);

    void SetPos(int pos) override;
    void SetRange(int min, int max) override;
    BOOL IsCancelled() override { return cancelled_.load() ? TRUE : FALSE; }

    // GUI thread; for tests and the window's own use.
    QDialog* Window() const { return dialog_.data(); }
    QProgressBar* ProgressBar() const { return bar_.data(); }
    int EndCode() const { return endCode_.load(); }

private:
    // 1 until the window is up, 0 while it shows, 1 again once the user
    // closed it.
    std::atomic<int> cancelled_{1};
    std::atomic<int> endCode_{-1};
    QPointer<QDialog> dialog_;
    QPointer<QProgressBar> bar_;
};

// Makes the dialog and shows it; on the GUI thread at once, from another
// thread by posting (the counter then reports itself cancelled until the
// window is up). Null when it could not be made.
std::shared_ptr<CServicesShutdownDlg> ShowServicesShutdownDialog();

} // namespace kestrune
