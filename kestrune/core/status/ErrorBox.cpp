#include "kestrune/core/status/ErrorBox.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "kestrune/core/log/LogException.h"
#include "platform/win/MessageBox.h"
#include "platform/win/Utf.h"
#include "resources/StringTable.h"

namespace kestrune {

namespace {

constexpr std::size_t kMaxTextUnits = 1023;

std::mutex g_sinkMutex;
std::shared_ptr<IErrorBoxSink> g_sink;

// Body of a box thread: the thread owns its text and the sink it shows on.
void ErrorBoxThreadProc(std::shared_ptr<IErrorBoxSink> sink, std::string text) {
    try {
        sink->ShowErrorBox(LoadResString(ids::IDS_PRODUCT_NAME), text, MB_TOPMOST | MB_ICONERROR);
    } catch (...) {
        // A failing box must not end the process.
        LogCurrentException("ErrorBoxThreadProc");
    }
}

void StartBoxThread(std::string text) {
    std::shared_ptr<IErrorBoxSink> sink = GetErrorBoxSink();
    if (!sink)
        return;
    try {
        std::thread(ErrorBoxThreadProc, std::move(sink), std::move(text)).detach();
    } catch (const std::system_error&) {
        // No thread, no box.
    }
}

} // namespace

void SetErrorBoxSink(std::shared_ptr<IErrorBoxSink> sink) {
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

std::shared_ptr<IErrorBoxSink> GetErrorBoxSink() {
    std::lock_guard lock(g_sinkMutex);
    return g_sink;
}

void ShowErrorMessageAsync(unsigned stringId) {
    StartBoxThread(LoadResString(stringId));
}

void ShowErrorTextAsync(const char* text) {
    if (!text)
        return;
    StartBoxThread(CutToUtf16Units(text, kMaxTextUnits));
}

} // namespace kestrune
