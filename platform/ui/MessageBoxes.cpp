/*
 * Turns Windows MB_* style bits into a Qt QMessageBox, and the button pressed back into ID*
 * answers; it also keeps the process's IMessageBoxes. On the GUI thread, Show runs the box
 * directly. From another thread, a box without a question is posted and IDOK returned, while a
 * question blocks on the GUI thread through a BlockingQueuedConnection. An installed set lives in
 * g_boxes under g_boxesMutex, and a Qt set made on first use serves when none is installed.
 */
#include "platform/ui/MessageBoxes.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <mutex>

#include "platform/ui/GuiThread.h"

namespace kestrune::ui {

namespace {

// The low four style bits select the buttons and the next four the icon, so each is compared only
// after masking.
constexpr DWORD kButtonMask = 0xF;
constexpr DWORD kIconMask = 0xF0;

QMessageBox::Icon BoxIcon(DWORD style) {
    switch (style & kIconMask) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    case 0x30: // MB_ICONWARNING
        return QMessageBox::Warning;
    case 0x20: // MB_ICONQUESTION
        return QMessageBox::Question;
    default:
        return QMessageBox::NoIcon;
    }
}

constexpr DWORD kOkCancel = 0x1;
constexpr DWORD kYesNoCancel = 0x3;

// Anything but a plain OK box asks for an answer.
bool IsQuestion(DWORD style) {
    return (style & kButtonMask) != MB_OK;
}

QMessageBox::StandardButtons Buttons(DWORD style) {
    switch (style & kButtonMask) {
    case kOkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case kYesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO:
        return QMessageBox::Yes | QMessageBox::No;
    default:
        return QMessageBox::Ok;
    }
}

// Must run on the GUI thread; exec blocks in a modal loop until the user closes the box.
int RunBox(QWidget* owner, const std::string& caption, const std::string& text, DWORD style) {
    QMessageBox box(BoxIcon(style), QString::fromStdString(caption), QString::fromStdString(text),
                    Buttons(style), owner);
    if (style & MB_TOPMOST)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    const int answer = box.exec();
    if (answer == QMessageBox::Yes)
        return IDYES;
    if (answer == QMessageBox::No)
        return IDNO;
    if (answer == QMessageBox::Cancel)
        return IDCANCEL;
    // Escape or the close box of a box without Cancel: its one answer, or No.
    return (style & kButtonMask) == MB_YESNO ? IDNO : IDOK;
}

std::mutex g_boxesMutex;
std::shared_ptr<IMessageBoxes> g_boxes;

} // namespace

int QtMessageBoxes::Show(QWidget* owner, const std::string& caption, const std::string& text,
                         DWORD style) {
    if (IsGuiThread())
        return RunBox(owner, caption, text, style);
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return IDCANCEL;
    // The QPointer turns null if the owner is destroyed before the GUI thread gets to the box,
    // which then opens without a parent.
    QPointer<QWidget> guardedOwner = owner;
    if (!IsQuestion(style)) {
        // The caller gets IDOK at once, before the user has seen the box.
        PostToGuiThread([guardedOwner, caption, text, style] {
            RunBox(guardedOwner.data(), caption, text, style);
        });
        return IDOK;
    }
    int answer = IDCANCEL;
    // Blocks until the GUI thread has run the box; capturing answer by reference holds because the
    // call returns only afterwards.
    QMetaObject::invokeMethod(
        app, [&] { answer = RunBox(guardedOwner.data(), caption, text, style); },
        Qt::BlockingQueuedConnection);
    return answer;
}

std::shared_ptr<IMessageBoxes> MessageBoxes() {
    // Made once, on the first call; static initialisation is thread-safe.
    static const std::shared_ptr<IMessageBoxes> qtBoxes = std::make_shared<QtMessageBoxes>();
    std::lock_guard lock(g_boxesMutex);
    // Hands out a shared_ptr copy, so a box in progress keeps its set alive even if
    // SetMessageBoxes replaces it meanwhile.
    return g_boxes ? g_boxes : qtBoxes;
}

void SetMessageBoxes(std::shared_ptr<IMessageBoxes> boxes) {
    std::lock_guard lock(g_boxesMutex);
    g_boxes = std::move(boxes);
}

} // namespace kestrune::ui
