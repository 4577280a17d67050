/*
 * Builds the shutdown progress window on the GUI thread and relays the waiting thread's counter
 * calls to it. SetRange, SetPos and EndDialog post work that holds a shared reference, so the
 * object outlives its queued work. OnCloseCmd, run from the window, sets cancelled_ and the
 * IDC_CLOSE end code. cancelled_ turns 0 only once OnInitDialog has shown the window, so earlier
 * counter calls do nothing.
 */
#include "kestrune/app/dialogs/CServicesShutdownDlg.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "kestrune/core/log/LogException.h"
#include "platform/ui/GuiThread.h"
#include "resources/AppIcons.h"
#include "resources/StringTable.h"

namespace kestrune {

namespace {

// Escape and the close box end the wait like "Close" does.
class ShutdownWindow : public QDialog {
public:
    explicit ShutdownWindow(std::function<void()> onClose) : onClose_(std::move(onClose)) {}

protected:
    void reject() override { onClose_(); }

private:
    std::function<void()> onClose_;
};

// Hides and frees the window without a close event (which would count as
// the user's "Close").
void Dismiss(QDialog* dialog) {
    if (dialog == nullptr)
        return;
    dialog->hide();
    dialog->deleteLater();
}

} // namespace

CServicesShutdownDlg::CServicesShutdownDlg() = default;

CServicesShutdownDlg::~CServicesShutdownDlg() {
    // Freed with a piece of GUI work that never ran because the application
    // is going: the application takes its windows along.
    if (dialog_.isNull() || QCoreApplication::closingDown())
        return;
    // The window is deleted directly only on the GUI thread; from any other thread its deletion is
    // queued with deleteLater.
    if (ui::IsGuiThread())
        delete dialog_.data();
    else
        dialog_->deleteLater();
}

void CServicesShutdownDlg::OnInitDialog() {
    // The window's handlers hold only a weak reference, so the window does not keep this object
    // alive; once the object is gone, a click does nothing.
    std::weak_ptr<CServicesShutdownDlg> weak = weak_from_this();
    auto onClose = [weak, this] {
        if (auto self = weak.lock())
            OnCloseCmd();
    };
    auto* dialog = new ShutdownWindow(onClose);
    dialog->setWindowTitle(QString::fromStdString(LoadResString(ids::IDS_PRODUCT_NAME)));
    dialog->setWindowIcon(LoadAppIcon(icons::IDI_APPLICATION_ICON));
    auto* layout = new QVBoxLayout(dialog);
    auto* label = new QLabel(QStringLiteral("Kestrune is shuting down services..."));
    label->setObjectName(QStringLiteral("1037"));
    layout->addWidget(label);
    layout->addWidget(new QLabel(QStringLiteral("Synchronization Engine")));
    bar_ = new QProgressBar();
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    buttons->addWidget(close);
    layout->addLayout(buttons);
    QObject::connect(close, &QPushButton::clicked, dialog, onClose);
    dialog_ = dialog;
    dialog->show();
    cancelled_ = 0;
}

void CServicesShutdownDlg::OnCloseCmd() {
    cancelled_ = 1;
    endCode_ = IDC_CLOSE;
    Dismiss(dialog_.data());
}

void CServicesShutdownDlg::EndDialog(int code) {
    // shared_from_this needs the object to be held by a shared_ptr, as ShowServicesShutdownDialog
    // makes it; the posted copy keeps it alive until the work has run.
    ui::PostToGuiThread([self = shared_from_this(), code] {
        self->endCode_ = code;
        Dismiss(self->dialog_.data());
    });
}

void CServicesShutdownDlg::SetPos(int pos) {
    // The early check saves a post once the user has closed the dialog; the check inside the
    // posted work catches a close that came in between.
    if (cancelled_)
        return;
    ui::PostToGuiThread([self = shared_from_this(), pos] {
        if (!self->cancelled_ && !self->bar_.isNull())
            self->bar_->setValue(pos);
    });
}

void CServicesShutdownDlg::SetRange(int min, int max) {
    if (cancelled_)
        return;
    ui::PostToGuiThread([self = shared_from_this(), min, max] {
        if (!self->cancelled_ && !self->bar_.isNull())
            self->bar_->setRange(min, max);
    });
}

std::shared_ptr<CServicesShutdownDlg> ShowServicesShutdownDialog() {
    std::shared_ptr<CServicesShutdownDlg> dialog;
    try {
        dialog = std::make_shared<CServicesShutdownDlg>();
    } catch (...) {
        LogCurrentException("ShowServicesShutdownDialog");
        return nullptr;
    }
    if (ui::IsGuiThread()) {
        dialog->OnInitDialog();
    } else if (!ui::PostToGuiThread([dialog] { dialog->OnInitDialog(); })) {
        return nullptr;
    }
    return dialog;
}

} // namespace kestrune
