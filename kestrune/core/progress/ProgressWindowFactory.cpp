/*
 * Holds the installed window factory behind a mutex; at first it makes headless windows. An empty
 * factory, a null result and a thrown exception all become a null window.
 */
#include <mutex>

#include "kestrune/core/log/LogException.h"
#include "kestrune/core/progress/HeadlessProgressWindow.h"
#include "kestrune/core/progress/IProgressWindow.h"

namespace kestrune {
namespace {

std::mutex& FactoryMutex() {
    static std::mutex m;
    return m;
}

ProgressWindowFactory& Factory() {
    static ProgressWindowFactory f = [] { return std::make_unique<CHeadlessProgressWindow>(); };
    return f;
}

} // namespace

void SetProgressWindowFactory(ProgressWindowFactory factory) {
    std::lock_guard lock(FactoryMutex());
    Factory() = std::move(factory);
}

std::unique_ptr<IProgressWindow> CreateProgressWindow() {
    ProgressWindowFactory f;
    {
        std::lock_guard lock(FactoryMutex());
        // The factory is copied so that it runs outside the lock. A slow factory, or one that
        // installs another factory, then does not block or deadlock.
        f = Factory();
    }
    if (!f) {
        return nullptr;
    }
    try {
        return f();
    } catch (...) {
        // A window that cannot be made means no dialog.
        LogCurrentException("CreateProgressWindow");
        return nullptr;
    }
}

} // namespace kestrune
