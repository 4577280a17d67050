#include "kestrune/app/dialogs/CConsoleLogDlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <sys/stat.h>

#include "kestrune/app/dialogs/IDialogOwner.h"
#include "kestrune/app/version/CFileVersionInfo.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "platform/paths/InstallLayout.h"
#include "platform/ui/GuiThread.h"
#include "resources/AppIcons.h"

namespace kestrune {

namespace {

// The close box and Escape act as "Close".
class LogWindow : public QWidget {
public:
    explicit LogWindow(std::function<void()> onClose) : onClose_(std::move(onClose)) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore(); // OnClose frees the window itself
        onClose_();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape)
            onClose_();
        else
            QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> onClose_;
};

// The edit shows lines without their carriage returns.
QString ForDisplay(const QString& text) {
    QString shown = text;
    shown.remove(QLatin1Char('\r'));
    return shown;
}

// Keeps the newest units of text: never starts inside a surrogate pair.
QString Newest(const QString& text, int units) {
    QString kept = text.right(units);
    if (!kept.isEmpty() && kept.front().isLowSurrogate())
        kept.remove(0, 1);
    return kept;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

CConsoleLogDlg::CConsoleLogDlg(IDialogOwner* owner)
    : CConsoleLogDlg(owner, CApplicationLog::Instance()) {}

CConsoleLogDlg::CConsoleLogDlg(IDialogOwner* owner, CApplicationLog& log)
    : owner_(owner), log_(log) {}

CConsoleLogDlg::~CConsoleLogDlg() {
    if (attached_)
        log_.SetReceiver(nullptr);
    Deliver(); // what the window received is echoed all the same
    delete window_.data();
}

bool CConsoleLogDlg::Create() {
    auto* window = new LogWindow([this] { OnClose(); });
    window_ = window;
    window->setWindowTitle(QStringLiteral("Kestrune - Application Log"));
    window->setWindowIcon(LoadAppIcon(icons::IDI_APPLICATION_ICON));
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(window);
    edit_ = new QPlainTextEdit();
    edit_->setReadOnly(true);
    // A long line (a deep path) wraps at the window's width, so it can be
    // read whole at any size of the window.
    edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    edit_->setObjectName(QStringLiteral("1001"));
    layout->addWidget(edit_);
    auto* buttons = new QHBoxLayout();
    auto* system = new QPushButton(QStringLiteral("System"));
    auto* clear = new QPushButton(QStringLiteral("Clear"));
    auto* close = new QPushButton(QStringLiteral("Close"));
    buttons->addWidget(system);
    buttons->addStretch();
    buttons->addWidget(clear);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    QObject::connect(system, &QPushButton::clicked, window, [this] { OnSystem(); });
    QObject::connect(clear, &QPushButton::clicked, window, [this] { OnClear(); });
    QObject::connect(close, &QPushButton::clicked, window, [this] { OnClose(); });
    window->resize(640, 400);
    log_.SetReceiver(this);
    attached_ = true;
    return true;
}

void CConsoleLogDlg::Receive(const char* text) {
    if (text == nullptr)
        return;
    // Copied here; the window is touched on the GUI thread only. The window
    // belongs to this object, so a live window means a live object.
    {
        std::lock_guard lock(waiting_.mutex);
        waiting_.texts.emplace_back(text);
        if (waiting_.posted)
            return; // the delivery on its way takes this text too
        waiting_.posted = true;
    }
    ui::PostToGuiThread([this, window = window_] {
        if (!window.isNull())
            DeliverSoon();
    });
}

void CConsoleLogDlg::DeliverSoon() {
    const auto since = std::chrono::steady_clock::now() - delivered_;
    if (since >= kDeliveryInterval) {
        Deliver();
        return;
    }
    // The timer belongs to the window: it goes with it.
    QTimer::singleShot(
        std::chrono::duration_cast<std::chrono::milliseconds>(kDeliveryInterval - since),
        window_.data(), [this] { Deliver(); });
}

void CConsoleLogDlg::Deliver() {
    std::vector<std::string> texts;
    {
        std::lock_guard lock(waiting_.mutex);
        texts.swap(waiting_.texts);
        waiting_.posted = false;
    }
    if (texts.empty())
        return;
    delivered_ = std::chrono::steady_clock::now();
    // Each text is taken by the window's rule in turn, as if it had come
    // alone; the edit then changes once.
    const QString before = text_;
    QString appended;
    int dropped = 0;
    bool refill = false;
    for (const std::string& text : texts) {
        const QString chunk = QString::fromUtf8(text);
        Append(chunk, &dropped, &refill);
        appended += chunk;
    }
    refill = refill || dropped > before.size();
    if (!edit_.isNull()) {
        if (refill) {
            edit_->setPlainText(ForDisplay(text_));
        } else {
            QTextCursor cursor(edit_->document());
            if (dropped > 0) {
                // The edit shows the text without carriage returns: as many
                // of its characters go as the dropped units held.
                const int shown = dropped - int(before.left(dropped).count(QLatin1Char('\r')));
                cursor.setPosition(0);
                cursor.setPosition(shown, QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
            }
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(ForDisplay(appended));
        }
        edit_->moveCursor(QTextCursor::End);
        edit_->ensureCursorVisible();
    }
    if (echo_)
        echo_(ForDisplay(appended).toStdString());
}

void CConsoleLogDlg::Append(const QString& chunk, int* dropped, bool* refill) {
    if (chunk.size() > kTextLimit) {
        // More than the window holds at once: keep its newest part.
        text_ = Newest(chunk, kTextLimit);
        *refill = true;
        return;
    }
    int drop = 0;
    while (text_.size() - drop > kTextLimit - kTrimBlock ||
           text_.size() - drop + chunk.size() > kTextLimit)
        drop += kTrimBlock;
    if (drop > 0) {
        if (drop >= text_.size()) {
            text_.clear();
            *refill = true;
        } else {
            // Never starts inside a surrogate pair.
            const int kept = int(text_.size()) - drop;
            const QString newest = Newest(text_, kept);
            *dropped += int(text_.size()) - int(newest.size());
            text_ = newest;
        }
    }
    text_ += chunk;
}

void CConsoleLogDlg::OnClear() {
    Deliver(); // what was received before the click goes too
    text_.clear();
    if (!edit_.isNull())
        edit_->clear();
}

void CConsoleLogDlg::OnClose() {
    // Detach first: no line is handed to a window on its way out; later
    // lines wait in the log until a window attaches again.
    log_.SetReceiver(nullptr);
    attached_ = false;
    Deliver(); // what it received before goes to the echo
    if (!window_.isNull()) {
        window_->hide();
        window_->deleteLater();
    }
    if (owner_ != nullptr)
        owner_->SetLogWindow(nullptr); // may free this object: nothing after it
}

void CConsoleLogDlg::OnSystem() {
    log_.Write("\nSYSTEM: Dumping System Modules...");
    CFileVersionInfo self;
    self.Open(static_cast<HMODULE>(nullptr));
    std::string folder = moduleFolder_;
    if (folder.empty()) {
        const std::string path = self.GetFilePath();
        const std::size_t slash = path.rfind('/');
        folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }
    auto logModule = [this](const CFileVersionInfo& info) {
        const std::string line = ReplaceAll("SYSTEM: Module " + info.GetOriginalFileName() +
                                                " Version: " + info.GetFileVersion(),
                                            ", ", ".");
        log_.Write("%s", line.c_str());
    };
    logModule(self);
    // The shell extensions are plain shared libraries among the program's
    // modules; the driver stand-ins are the daemons beside the program.
    const std::string modules = moduleFolder_.empty() ? paths::ModuleDir() + "/" : folder;
    for (const char* library : {"kestruneprop", "kestrunemenu", "kestrunefoldericon"}) {
        std::string path = modules + library + ".so";
        if (!Exists(path))
            path = modules + "lib" + library + ".so";
        CFileVersionInfo info;
        info.Open(path);
        logModule(info);
    }
    for (const char* daemon : {"kestrunefd", "kestrunefsd"}) {
        CFileVersionInfo info;
        info.Open(folder + daemon);
        logModule(info);
    }
}

} // namespace kestrune
