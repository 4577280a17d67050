#pragma once
// Message boxes of the programs. Code shows boxes through IMessageBoxes, so
// tests install a recorder and nothing ever waits on a modal box there.
#include <memory>
#include <string>

#include "platform/win/MessageBox.h"
#include "platform/win/WinTypes.h"

class QWidget;

namespace kestrune::ui {

// Answers, with their Windows values.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;

    // Shows text with caption; style holds the MB_* bits (buttons, icon,
    // MB_TOPMOST). owner null: a box of its own. Returns the answer.
    virtual int Show(QWidget* owner, const std::string& caption, const std::string& text,
                     DWORD style) = 0;
};

// Modal Qt boxes. On the GUI thread the box runs modal and its answer is
// returned. From another thread a box without a question (no MB_YESNO) is
// posted to the GUI thread and IDOK returned at once; a question (Yes/No,
// Yes/No/Cancel, OK/Cancel) waits for the GUI thread's answer, so never ask
// one while the GUI thread waits for the caller.
class QtMessageBoxes : public IMessageBoxes {
public:
    int Show(QWidget* owner, const std::string& caption, const std::string& text,
             DWORD style) override;
};

// The process's boxes (Qt boxes unless another set was installed).
std::shared_ptr<IMessageBoxes> MessageBoxes();
// Installs boxes for the process; null restores the Qt boxes.
void SetMessageBoxes(std::shared_ptr<IMessageBoxes> boxes);

} // namespace kestrune::ui
