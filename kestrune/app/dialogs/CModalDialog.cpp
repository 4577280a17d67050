/*
 * A subclass's OnInitDialog makes the window through MakeWindow, and DoModal then runs it unless
 * it has already ended. EndDialog records the code and closes the window, and RunOffWindowThread
 * keeps the window disabled while work runs.
 */
#include "kestrune/app/dialogs/CModalDialog.h"

#include "platform/ui/GuiThread.h"
#include "resources/AppIcons.h"

namespace kestrune {

namespace {

class RejectingWindow : public QDialog {
public:
    RejectingWindow(QWidget* parent, std::function<void()> onReject)
        : QDialog(parent), onReject_(std::move(onReject)) {}

protected:
    // Escape and the close box call onReject instead of closing the window, so the subclass
    // chooses the end code.
    void reject() override { onReject_(); }

private:
    std::function<void()> onReject_;
};

} // namespace

CModalDialog::~CModalDialog() {
    delete dialog_.data();
}

int CModalDialog::DoModal(QWidget* parent) {
    OnInitDialog(parent);
    // An OnInitDialog that already called EndDialog leaves a code of 0 or more, and the window is
    // then never run.
    if (endCode_ < 0)
        dialog_->exec();
    return endCode_;
}

void CModalDialog::EndDialog(int code) {
    endCode_ = code;
    if (!dialog_.isNull())
        dialog_->done(code);
}

QDialog* CModalDialog::MakeWindow(QWidget* parent, const QString& title,
                                  std::function<void()> onReject) {
    dialog_ = new RejectingWindow(parent, std::move(onReject));
    dialog_->setWindowTitle(title);
    dialog_->setWindowIcon(LoadAppIcon(icons::IDI_APPLICATION_ICON));
    return dialog_.data();
}

void CModalDialog::RunOffWindowThread(const std::function<void()>& work) {
    const QPointer<QDialog> window = dialog_;
    if (!window.isNull())
        window->setEnabled(false);
    // Re-enables the window on every way out of the call, an exception included, unless the window
    // is gone.
    struct Enable {
        const QPointer<QDialog>& window;
        ~Enable() {
            if (!window.isNull())
                window->setEnabled(true);
        }
    } enable{window};
    ui::RunWithLocalEventLoop(work);
}

} // namespace kestrune
