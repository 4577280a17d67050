#pragma once
// Error boxes of the engine as Qt windows: each box is posted to the GUI
// thread and shown without a modal loop, so the thread that raised it goes
// on at once and several boxes can be open together.
#include "kestrune/core/status/ErrorBox.h"

namespace kestrune::ui {

class QtErrorBoxSink : public IErrorBoxSink {
public:
    void ShowErrorBox(const std::string& caption, const std::string& text, DWORD style) override;
};

// Installs a QtErrorBoxSink as the process's error-box sink.
void InstallQtErrorBoxSink();

} // namespace kestrune::ui
