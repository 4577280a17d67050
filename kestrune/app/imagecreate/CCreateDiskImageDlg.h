#pragma once
// The small progress dialog of the image creation: two texts over a bar and
// a Cancel button. It is shown in a progress window of the installed factory
// (a Qt window in the application, a fake in tests), which takes its calls
// from any thread, so the thread that creates the image drives it directly.
// Once cancelled, the dialog stays cancelled and its bar no longer moves.
#include "kestrune/core/driver/IShutdownCounter.h"
#include "kestrune/core/log/CAbstractObject.h"
#include "kestrune/core/progress/IProgressWindow.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace kestrune {

class CCreateDiskImageDlg : public CAbstractObject, public IShutdownCounter {
public:
    CCreateDiskImageDlg(const std::string& firstText, const std::string& secondText);
    ~CCreateDiskImageDlg() override;

    const char* GetClassName() const override { return "CCreateDiskImageDlg"; }

    // Shows the window: caption "Setup - Kestrune Vardemi", the two texts.
    void Show();
    // Closes the window (the caller's end of the dialog).
    void End();
    // A close command of the dialog (Cancel button, IDCANCEL, close box):
    // cancelled for good, and the window closes.
    void OnCloseCmd(int id);

    void SetPos(int pos) override;
    void SetRange(int min, int max) override;
    BOOL IsCancelled() override;

    void Step();
    void SetSecondText(const std::string& text);

    std::string FirstText() const;
    std::string SecondText() const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<IProgressWindow> window_;
    std::atomic<bool> cancelled_{false};
    std::string firstText_;
    std::string secondText_;
    int min_ = 0;
    int max_ = 100;
    int pos_ = 0;
    bool shown_ = false;
};

// Makes the dialog and shows it; the caller owns it.
std::unique_ptr<CCreateDiskImageDlg> ShowCreateDiskImageDialog(const std::string& firstText,
                                                               const std::string& secondText);

// The dialog of the image creation in progress while it formats, or null;
// the formatter's two callbacks reach it through this pointer.
void SetCurrentDiskImageDialog(CCreateDiskImageDlg* dialog);
CCreateDiskImageDlg* CurrentDiskImageDialog();

// SetPos(percent) on the current dialog.
int FormatProgressCallback(int percent);
// IsCancelled of the current dialog (false without one).
bool FormatCancelledCallback();

} // namespace kestrune
