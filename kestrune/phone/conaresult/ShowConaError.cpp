#include "ShowConaError.h"

#include <atomic>
#include <cstdio>

namespace kestrune {

namespace {

std::atomic<IConaErrorBoxSink*> g_sink{nullptr};

} // namespace

void SetConaErrorBoxSink(IConaErrorBoxSink* sink) {
    g_sink = sink;
}

std::string FormatConaError(const std::string& text, ConaResultCode code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", code);
    return text + "\n\nError: " + hex + "\n" + ConaResultText(code);
}

int ShowConaError(const std::string& text, ConaResultCode code) {
    const std::string message = FormatConaError(text, code);
    if (IConaErrorBoxSink* sink = g_sink.load())
        sink->ShowErrorBox(kConaErrorBoxCaption, message, kConaErrorBoxStyle);
    else
        std::fprintf(stderr, "%s: %s\n", kConaErrorBoxCaption, message.c_str());
    return 1; // IDOK
}

} // namespace kestrune
