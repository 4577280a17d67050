#pragma once
// The about box.
class QWidget;

namespace kestrune {

class CAboutDlg {
public:
    // GUI thread: runs the box modal over parent; returns its end code.
    int DoModal(QWidget* parent);
};

} // namespace kestrune
